#pragma once
// Sending one text to one contact through a web app the Secretary has
// signed into. The text is recorded in the outbound echo ledger first (so
// that the app showing it back is not taken for a new message) and taken
// out again when the send fails. Routes, in order: the app skill's
// "send_message" interface; the app's trained "send_message" action, only
// when the company has no adapter skill for the app; the page driver told
// how to find the chat and send the text.

#include <memory>
#include <string>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::send {

// `reply_to` and `reply_date` are empty when the text answers nothing.
Awaitable<Result<std::string>> webapp_send(SharedSecretary state, connectors::Channel channel, std::string to,
                                           std::string text, std::string reply_to, std::string reply_date);

Awaitable<Result<std::string>> webapp_send_dispatch(SharedSecretary state, WebApp app, std::string to, std::string text,
                                                    std::string reply_to, std::string reply_date);

// Installs the "webapp" runtime's send on the state's connector manager.
void install(const SharedSecretary& state);

}  // namespace pelunox::secretary::send
