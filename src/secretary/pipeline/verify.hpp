#pragma once
// The end of a learning run: the Secretary sends the manager a short test
// message on the app and reports whether it arrived. When the app's skill
// can read the chat list, the row of the chat the message went to tells the
// app's row id for the manager's chat, which becomes the manager peer; a
// chat that merely shows the same text binds nobody.
//
//   auto problem = co_await pipeline::verify_with_manager(rt, app, "en", sid);
//   // none: sent, not eligible, pairing pending or no session; else the send's error

#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline {

// The test message in the run's language, naming the app by its title.
std::string selfcheck_text(const WebApp& app, std::string_view lang);

// The first 24 characters of the test message with its white space runs
// collapsed to single blanks: what the chat list shows of it.
std::string selfcheck_needle(std::string_view message);

// Whether a chat-list row is the chat the message went to: one of its
// "rid", "uid", "id", "username" or "phone" is the recipient (numbers
// compared as numbers, handles exactly after trimming, ASCII case ignored).
bool row_is_recipient(const Json& row, std::string_view recipient);

// Sends the test message (network skill "message_manager", else the app's
// channel) to the manager, posts the outcome into the session, and learns
// the manager's row id from the sent-to chat. Without a session nothing
// happens. Answers the send's error when it failed (a pending pairing
// excepted).
Awaitable<std::optional<std::string>> verify_with_manager(SecretaryRuntime rt, WebApp app, std::string lang,
                                                          std::optional<std::string> session_id);

}  // namespace pelunox::secretary::pipeline
