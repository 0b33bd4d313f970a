#pragma once
// The JSON request bodies of a model call, per wire format, streamed or not.
// Key order is part of the wire format; bodies are sent compact
// (to_compact_json). Building a body cannot fail. The pass-back switch of the
// call's provider and model is read while building, so a resend after a
// pass-back rejection builds the body again.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/config.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::generate {

// Thinking budget of streamed Anthropic bodies; "max_tokens" is always
// raised above it.
inline constexpr uint32_t kThinkingBudget = 2048;
inline constexpr uint32_t kAnthropicDefaultMaxTokens = 4096;

// Body of a non-streamed call. `anthropic`: the call uses the Anthropic
// format; `kind`: the normalised provider kind ("ollama" selects Ollama).
Json request_body(bool anthropic, std::string_view kind,
                  const std::vector<ChatRequestMessage>& messages, const LlmConfig& config,
                  const std::vector<std::string>& stop);

// Body of a streamed call. `tools` is the tool array (stream_tools); it is
// copied, never changed.
Json stream_request_body(const Json& tools, bool anthropic, std::string_view kind,
                         const std::vector<ChatRequestMessage>& messages,
                         const LlmConfig& config, bool has_tools,
                         const std::vector<std::string>& stop);

// The tool array of a streamed call: tools_json of the effective kind
// (deferred loading only for the provider kind "anthropic"), then DeepSeek's
// "web_search" tool for a DeepSeek provider.
Json stream_tools(const LlmConfig& config, const std::vector<ToolDef>& tools);

// The client-side "web_search" tool offered to DeepSeek.
Json deepseek_web_search_tool();

// The Ollama form of the messages.
Json ollama_messages(const std::vector<ChatRequestMessage>& messages);

}  // namespace pelunox::llm::generate
