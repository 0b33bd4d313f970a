#pragma once
// Everything that differs between providers, decided from the provider kind
// and the base URL: wire format, base URL, endpoint, authentication headers
// and the shape of tool definitions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/config.hpp"
#include "llm/messages.hpp"

namespace pelunox::http {
class Headers;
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

bool is_deepseek(const LlmConfig& config);
bool is_anthropic_protocol(std::string_view kind, const std::optional<std::string>& base_url);
bool is_openai_protocol(const LlmConfig& config);

// The configured base URL without surrounding white space and trailing
// slashes, or the default of the kind (trimmed and lower-cased).
std::string provider_base(std::string_view kind, const std::optional<std::string>& base_url);
// provider_base, with a base on the public DeepSeek host rewritten to its
// "/anthropic" endpoint.
std::string resolved_base(const LlmConfig& config);

enum class WireFormat { OpenAi, Anthropic, Ollama };

// How one call is made.
struct Wire {
    WireFormat format = WireFormat::OpenAi;
    // "anthropic" for the Anthropic format, else the normalised kind. It
    // selects headers, tool shape and the stream dialect.
    std::string kind;
    // Normalised provider kind (before the Anthropic substitution).
    std::string provider_kind;
    // resolved_base + "/chat/completions", "/v1/messages" or "/api/chat".
    std::string url;
};

Wire wire_for(const LlmConfig& config);

std::string_view endpoint_path(WireFormat format);

}  // namespace pelunox::llm::provider

namespace pelunox::llm::request {

// The tools that are never marked for deferred loading.
bool is_core_tool(std::string_view name);

// Adds the authentication headers of the kind (compared exactly; pass the
// effective kind): "ollama" none; "anthropic" x-api-key, anthropic-version
// and content-type when a key is given; any other kind "Authorization:
// Bearer <key>" when a key is given. Key headers are marked sensitive.
void add_headers(http::Headers& headers, std::string_view kind,
                 const std::optional<std::string>& api_key);

// The content of the first message whose role is exactly "system".
std::optional<std::string> system_of(const std::vector<ChatRequestMessage>& messages);

// The tool array of a request body (a JSON array): the Anthropic shape for
// kind "anthropic" (with "defer_loading" outside the core set when `defer`),
// the OpenAI function shape for any other kind.
Json tools_json(std::string_view kind, const std::vector<ToolDef>& tools, bool defer);

}  // namespace pelunox::llm::request
