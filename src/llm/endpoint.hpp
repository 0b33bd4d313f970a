#pragma once
// ModelEndpoint: one provider and one model resolved into everything a model
// call needs (wire format, URL, key, reasoning and caching settings). It is
// computed once, where the provider is chosen, and passed down; nothing below
// looks at the provider kind again.

#include <cstdint>
#include <optional>
#include <string>

#include "llm/config.hpp"

namespace pelunox::models {
struct Model;
struct Provider;
}  // namespace pelunox::models

namespace pelunox::llm {

// The wire format a provider speaks.
enum class WireFormat {
    OpenAi,     // OpenAI-compatible Chat Completions
    Anthropic,  // Anthropic Messages (also DeepSeek's compatible endpoint)
    Ollama,     // Ollama chat, one JSON object per line
};

// Where an OpenAI-compatible body carries the reasoning effort.
enum class EffortFormat {
    ReasoningEffort,     // a top-level "reasoning_effort"
    ChatTemplateKwargs,  // inside "chat_template_kwargs"
};

// "chat_template_kwargs" (compared exactly) is ChatTemplateKwargs; any other
// name, or none, ReasoningEffort.
EffortFormat effort_format_named(const std::optional<std::string>& name);

struct ModelEndpoint {
    WireFormat format = WireFormat::OpenAi;
    // The provider kind trimmed and lower-cased. With `base_url` and `model`
    // it names the provider and model a thinking pass-back switch belongs to.
    std::string provider_kind;
    // The provider is Anthropic's own service (kind "anthropic"): tools
    // outside the core set are deferred and prompt-cache marks may be sent.
    bool anthropic_service = false;
    // A DeepSeek provider (by kind or base URL): offered DeepSeek's
    // "web_search" tool.
    bool deepseek = false;
    // The effective base URL (no trailing slash) and the full request URL.
    std::string base_url;
    std::string url;
    // Model name, sent as "model".
    std::string model;
    // Provider key; absent means no authentication header.
    std::optional<std::string> api_key;
    // Effort to request ("low", "medium", "high", "xhigh").
    std::optional<std::string> reasoning_effort;
    EffortFormat effort_format = EffortFormat::ReasoningEffort;
    // Output token limit.
    std::optional<uint32_t> max_tokens;
    // Extended thinking wanted.
    bool thinking = false;
    // Anthropic prompt-cache marks may be sent for this call.
    bool prompt_caching = false;
    // Where the provider lists its models (a GET under the base URL as
    // configured, before any DeepSeek rewrite) and the format of that list:
    // Ollama's tags for kind "ollama", Anthropic's list for Anthropic's own
    // service, else OpenAI's.
    std::string models_url;
    WireFormat models_format = WireFormat::OpenAi;
};

// The endpoint of a call's settings (see LlmConfig for how the provider kind
// and base URL choose the wire format).
ModelEndpoint resolve_endpoint(const LlmConfig& config);

// The endpoint of a stored provider and one of its models: the provider's
// name is its kind, an empty key or base URL counts as absent, and the
// model's effort format applies. Effort, thinking, token limit and caching
// are the call's own choices and stay off.
ModelEndpoint resolve_endpoint(const models::Provider& provider, const models::Model& model);

// The path the format's requests go to, appended to the base URL.
std::string_view endpoint_path(WireFormat format);

}  // namespace pelunox::llm
