#pragma once
// The non-streamed model call: one request, the whole answer.

#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "llm/call_send.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::generate {

// Sends the non-streamed body of the endpoint's wire format and returns the
// answer text (leading white space removed) and the two token counts. An
// empty message list sends one user message "Continue.". The whole exchange
// is limited to 90 s (options.timeout when set); options.cancel stops it
// at once. Nothing is retried but one
// resend after a thinking pass-back rejection. The arguments are copied, so
// the call may outlive the caller's values (race_abandon).
Awaitable<LlmResult<LlmResponse>> generate(ModelEndpoint endpoint, std::vector<ChatRequestMessage> messages,
                                           std::vector<std::string> stop, CallOptions options = {});

}  // namespace pelunox::llm::generate
