#pragma once
// Sending a local file through the page driver: the model finds the chat,
// attaches the file and sends it; the send counts only once the file's name
// shows among the newest messages of the open conversation.

#include <memory>
#include <string>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/drive/driver.hpp"

namespace pelunox::secretary::drive {

// The goal the model is given (the caption step only for a caption that is
// not blank).
std::string send_file_goal(const std::string& to, const std::string& path, const std::string& caption);

// The check that the file name is among the conversation's newest messages;
// its answer tells the model what is still missing.
CompletionCheck file_sent_check(std::shared_ptr<CdpBackend> browser, std::string file_name);

Awaitable<Result<std::string>> drive_send_file(SecretaryHandle state, std::string company_id, std::string app_id,
                                               WebAppProfile app, std::string to, std::string path,
                                               std::string caption);

}  // namespace pelunox::secretary::drive
