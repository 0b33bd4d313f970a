/*
 * Turns loose call settings into a ModelEndpoint with its wire formats and URLs worked out. The
 * chat format and the model list format are chosen separately, because a DeepSeek endpoint chats
 * in Anthropic format while its list may use another. Provider and model records are first turned
 * into an LlmConfig, so both overloads follow the same rules.
 */
#include "llm/endpoint.hpp"

#include "llm/provider.hpp"
#include "models/provider.hpp"

namespace pelunox::llm {

EffortFormat effort_format_named(const std::optional<std::string>& name)
{
    // The match is exact and case-sensitive; an absent or unknown name means the plain
    // "reasoning_effort" key.
    return name && *name == "chat_template_kwargs" ? EffortFormat::ChatTemplateKwargs
                                                   : EffortFormat::ReasoningEffort;
}

std::string_view endpoint_path(WireFormat format)
{
    switch (format) {
    case WireFormat::Anthropic:
        return "/v1/messages";
    case WireFormat::Ollama:
        return "/api/chat";
    case WireFormat::OpenAi:
        break;
    }
    // Has no "/v1", unlike the Anthropic path, so the base URL must bring any version segment
    // itself.
    return "/chat/completions";
}

ModelEndpoint resolve_endpoint(const LlmConfig& config)
{
    ModelEndpoint e;
    e.provider_kind = provider::normalized_kind(config.provider);
    e.deepseek = provider::is_deepseek(config);
    e.anthropic_service = e.provider_kind == "anthropic";
    // DeepSeek is tested first and so wins over an "ollama" kind for the chat format, though not
    // for the model list below.
    if (e.deepseek || e.anthropic_service)
        e.format = WireFormat::Anthropic;
    else if (e.provider_kind == "ollama")
        e.format = WireFormat::Ollama;
    else
        e.format = WireFormat::OpenAi;
    e.base_url = provider::resolved_base(config);
    e.url = e.base_url + std::string(endpoint_path(e.format));
    // The list URLs use this base and not e.base_url, which belongs to the chat URL.
    const std::string own_base = provider::provider_base(config.provider, config.base_url);
    if (e.provider_kind == "ollama") {
        e.models_format = WireFormat::Ollama;
        e.models_url = own_base + "/api/tags";
    } else if (e.anthropic_service) {
        e.models_format = WireFormat::Anthropic;
        e.models_url = own_base + "/v1/models";
    } else {
        e.models_format = WireFormat::OpenAi;
        e.models_url = own_base + "/models";
    }
    e.model = config.model;
    e.api_key = config.api_key;
    e.reasoning_effort = config.reasoning_effort;
    e.effort_format = effort_format_named(config.effort_format);
    e.max_tokens = config.max_tokens;
    e.thinking = config.thinking;
    e.prompt_caching = config.prompt_caching;
    return e;
}

ModelEndpoint resolve_endpoint(const models::Provider& provider, const models::Model& model)
{
    LlmConfig config;
    config.provider = provider.name;
    config.model = model.id;
    // An empty string in the record means unset. Passing it on would count as a present key and
    // produce an authentication header with nothing in it.
    if (!provider.api_key.empty())
        config.api_key = provider.api_key;
    if (!provider.base_url.empty())
        config.base_url = provider.base_url;
    // Effort, token limit, thinking and caching keep the LlmConfig defaults.
    config.effort_format = model.effort_format;
    return resolve_endpoint(config);
}

}  // namespace pelunox::llm
