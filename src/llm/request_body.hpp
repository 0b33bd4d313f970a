#pragma once
// The JSON request bodies of a model call, streamed or not, in the wire
// format of the call's endpoint (built by its Dialect). Key order is part of
// the wire format; bodies are sent compact (to_compact_json). Building a body
// cannot fail. The pass-back switch of the call's provider and model is read
// while building, so a resend after a pass-back rejection builds the body
// again.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::generate {

// Thinking budget of streamed Anthropic bodies; "max_tokens" is always
// raised above it.
inline constexpr uint32_t kThinkingBudget = 2048;
inline constexpr uint32_t kAnthropicDefaultMaxTokens = 4096;

// Body of a non-streamed call.
Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                  const std::vector<std::string>& stop);

// Body of a streamed call. `tools` is the tool array (stream_tools); it is
// copied, never changed.
Json stream_request_body(const Json& tools, const ModelEndpoint& endpoint,
                         const std::vector<ChatRequestMessage>& messages, bool has_tools,
                         const std::vector<std::string>& stop);

// The same body as the bytes that are sent (to_compact_json of the above).
std::string stream_request_text(const Json& tools, const ModelEndpoint& endpoint,
                                const std::vector<ChatRequestMessage>& messages, bool has_tools,
                                const std::vector<std::string>& stop);

// The tool array of a streamed call: the tools in the shape of the
// endpoint's format (deferred loading only for Anthropic's own service), then
// DeepSeek's "web_search" tool for a DeepSeek provider.
Json stream_tools(const ModelEndpoint& endpoint, const std::vector<ToolDef>& tools);

// The client-side "web_search" tool offered to DeepSeek.
Json deepseek_web_search_tool();

}  // namespace pelunox::llm::generate
