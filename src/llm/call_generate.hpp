#pragma once
// The non-streamed model call: one request, the whole answer.

#include <string>
#include <vector>

#include "llm/call_send.hpp"
#include "llm/messages.hpp"
#include "llm/provider.hpp"

namespace pelunox::llm::generate {

// Sends the non-streamed body of the call's wire format and returns the
// answer text (leading white space removed) and the two token counts. An
// empty message list sends one user message "Continue.". The whole exchange
// is limited to 90 s (options.timeout when set). Nothing is retried but one
// resend after a thinking pass-back rejection. The arguments are copied, so
// the call may outlive the caller's values (race_abandon).
asio::awaitable<LlmResult<LlmResponse>> generate(LlmConfig config, std::vector<ChatRequestMessage> messages,
                                                 std::vector<std::string> stop, CallOptions options = {});

// Reads a success reply of the given wire format: the text and the counts
// (present only as non-negative JSON integers).
LlmResponse decode_response(provider::WireFormat format, const Json& reply);

}  // namespace pelunox::llm::generate
