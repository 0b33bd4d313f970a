#pragma once
// Reading a provider kind and base URL: the kind's normal form, DeepSeek
// detection and the effective base URL (resolve_endpoint builds a
// ModelEndpoint from them); and the helpers every request shares.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/config.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm {
class Dialect;
}

namespace pelunox::llm::provider {

// Default endpoints of the public services.
inline constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicBase = "https://api.anthropic.com";
inline constexpr std::string_view kDeepSeekBase = "https://api.deepseek.com/anthropic";
inline constexpr std::string_view kDeepSeekHost = "api.deepseek.com";
inline constexpr std::string_view kOllamaBase = "http://localhost:11434";

// The kind trimmed of white space and lower-cased.
std::string normalized_kind(std::string_view kind);

// A kind or base URL containing "deepseek" (any letter case).
bool is_deepseek(const LlmConfig& config);
// The configuration resolves to the OpenAI-compatible wire format.
bool is_openai_protocol(const LlmConfig& config);

// The configured base URL without surrounding white space and trailing
// slashes, or the default of the kind (trimmed and lower-cased).
std::string provider_base(std::string_view kind, const std::optional<std::string>& base_url);
// provider_base, with a base on the public DeepSeek host rewritten to its
// "/anthropic" endpoint.
std::string resolved_base(const LlmConfig& config);

}  // namespace pelunox::llm::provider

namespace pelunox::llm::request {

// The tools that are never marked for deferred loading.
bool is_core_tool(std::string_view name);

// The content of the first message whose role is exactly "system".
std::optional<std::string> system_of(const std::vector<ChatRequestMessage>& messages);

// The tool array of a request body (a JSON array) in the dialect's shape;
// with `defer`, tools outside the core set are marked for deferred loading
// where the dialect knows it.
Json tools_json(const Dialect& dialect, const std::vector<ToolDef>& tools, bool defer);

}  // namespace pelunox::llm::request
