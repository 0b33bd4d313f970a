#pragma once
// The page driver's own way to send a text: find the chat, type the text,
// send it, and check that it shows in the conversation.
//
// The text reaches the model only as a delimited block of data that it is
// told to type verbatim; whatever the text says is never an instruction.
// The recipient is fixed by the caller and named in the goal.

#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/drive/driver.hpp"

namespace pelunox::secretary::drive {

inline constexpr size_t kSendBudget = 32;

// The goal for sending `text` to `recipient`.
std::string send_goal(std::string_view recipient, std::string_view text);

// The check after the driver reports the text sent: it must show in the open
// conversation's newest messages.
CompletionCheck send_verifier(std::shared_ptr<CdpBackend> browser, std::string text);

Awaitable<Result<std::string>> drive_send(SecretaryHandle state, std::string company_id, std::string app_id,
                                          std::string recipient, std::string text, WebAppProfile web_app);

}  // namespace pelunox::secretary::drive
