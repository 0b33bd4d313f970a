#include "llm/request_body.hpp"

#include "llm/anthropic.hpp"
#include "llm/openai.hpp"
#include "llm/provider.hpp"
#include "llm/thinking_params.hpp"

namespace pelunox::llm::generate {

namespace {

enum class Format { OpenAi, Anthropic, Ollama };

Format choose(bool anthropic, std::string_view kind)
{
    if (anthropic)
        return Format::Anthropic;
    if (kind == "ollama")
        return Format::Ollama;
    if (kind == "anthropic")
        return Format::Anthropic;
    return Format::OpenAi;
}

Json string_array(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

Json cache_mark()
{
    Json mark = Json::object();
    mark["type"] = "ephemeral";
    return mark;
}

Json openai_message_array(const std::vector<ChatRequestMessage>& messages,
                          const LlmConfig& config)
{
    Json array = openai::openai_messages(messages, config.thinking,
                                         anthropic::thinking_passback_block_style(config));
    if (auto system = request::system_of(messages)) {
        Json sys = Json::object();
        sys["role"] = "system";
        sys["content"] = *system;
        array.insert(array.begin(), std::move(sys));
    }
    return array;
}

// "system" (when the system text is not empty) and "messages" of an
// Anthropic body; returns the cache decision.
bool add_anthropic_conversation(Json& body, const std::vector<ChatRequestMessage>& messages,
                                const LlmConfig& config)
{
    std::string system = request::system_of(messages).value_or("");
    bool cache = anthropic::should_apply_anthropic_cache_control(config, system);
    Json array = anthropic::anthropic_messages(messages, config.thinking,
                                               anthropic::thinking_passback_block_style(config));
    if (!system.empty()) {
        if (cache) {
            body["system"] = anthropic::system_with_cache_control(system);
            anthropic::mark_last_block_cacheable(array);
        } else {
            body["system"] = system;
        }
    } else {
        cache = false;
    }
    body["messages"] = std::move(array);
    return cache;
}

void add_ollama_options(Json& body, const std::vector<std::string>& stop)
{
    if (stop.empty())
        return;
    Json options = Json::object();
    options["stop"] = string_array(stop);
    body["options"] = std::move(options);
}

}  // namespace

Json ollama_messages(const std::vector<ChatRequestMessage>& messages)
{
    Json out = Json::array();
    for (const auto& m : messages) {
        Json msg = Json::object();
        msg["role"] = m.role;
        msg["content"] = m.content;
        // Ollama takes images as bare Base64 payloads.
        Json images = Json::array();
        for (const auto& block : anthropic::anthropic_image_blocks(m.images))
            images.push_back(block["source"]["data"]);
        if (!images.empty())
            msg["images"] = std::move(images);
        if (m.tool_calls && !m.tool_calls->empty()) {
            Json calls = Json::array();
            for (const auto& call : *m.tool_calls) {
                Json args = Json::parse(call.arguments, nullptr, false);
                if (!args.is_object())
                    args = Json::object();
                Json fn = Json::object();
                fn["name"] = call.name;
                fn["arguments"] = std::move(args);
                Json c = Json::object();
                c["function"] = std::move(fn);
                calls.push_back(std::move(c));
            }
            msg["tool_calls"] = std::move(calls);
        }
        out.push_back(std::move(msg));
    }
    return out;
}

Json deepseek_web_search_tool()
{
    Json query = Json::object();
    query["type"] = "string";
    query["description"] = "The search query";
    Json properties = Json::object();
    properties["query"] = std::move(query);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"query"});
    Json tool = Json::object();
    tool["name"] = "web_search";
    tool["description"] =
        "Search the web. Use this when you need current, up-to-date information or answers to "
        "questions about recent events.";
    tool["input_schema"] = std::move(schema);
    return tool;
}

Json stream_tools(const LlmConfig& config, const std::vector<ToolDef>& tools)
{
    provider::Wire wire = provider::wire_for(config);
    Json array = request::tools_json(wire.kind, tools, wire.provider_kind == "anthropic");
    if (provider::is_deepseek(config))
        array.push_back(deepseek_web_search_tool());
    return array;
}

Json request_body(bool anthropic, std::string_view kind,
                  const std::vector<ChatRequestMessage>& messages, const LlmConfig& config,
                  const std::vector<std::string>& stop)
{
    Json body = Json::object();
    body["model"] = config.model;
    switch (choose(anthropic, kind)) {
    case Format::Ollama:
        body["messages"] = ollama_messages(messages);
        body["stream"] = false;
        add_ollama_options(body, stop);
        break;
    case Format::Anthropic:
        body["max_tokens"] = config.max_tokens.value_or(kAnthropicDefaultMaxTokens);
        add_anthropic_conversation(body, messages, config);
        if (!stop.empty())
            body["stop_sequences"] = string_array(stop);
        break;
    case Format::OpenAi:
        body["messages"] = openai_message_array(messages, config);
        if (!stop.empty())
            body["stop"] = string_array(stop);
        apply_thinking_params(body, config);
        break;
    }
    return body;
}

Json stream_request_body(const Json& tools, bool anthropic, std::string_view kind,
                         const std::vector<ChatRequestMessage>& messages,
                         const LlmConfig& config, bool has_tools,
                         const std::vector<std::string>& stop)
{
    Json body = Json::object();
    body["model"] = config.model;
    switch (choose(anthropic, kind)) {
    case Format::Ollama:
        body["messages"] = ollama_messages(messages);
        body["stream"] = true;
        if (has_tools)
            body["tools"] = tools;
        add_ollama_options(body, stop);
        break;
    case Format::Anthropic: {
        uint32_t max_tokens = config.max_tokens.value_or(kAnthropicDefaultMaxTokens);
        // The provider refuses a thinking budget that is not below max_tokens;
        // the budget comes on top of the answer's own allowance.
        if (config.thinking && max_tokens <= kThinkingBudget)
            max_tokens += kThinkingBudget;
        body["max_tokens"] = max_tokens;
        body["stream"] = true;
        bool cache = add_anthropic_conversation(body, messages, config);
        if (has_tools) {
            Json copy = tools;
            if (cache && copy.is_array() && !copy.empty() && copy.back().is_object())
                copy.back()["cache_control"] = cache_mark();
            body["tools"] = std::move(copy);
        }
        if (!stop.empty())
            body["stop_sequences"] = string_array(stop);
        if (config.thinking) {
            Json thinking = Json::object();
            thinking["type"] = "enabled";
            thinking["budget_tokens"] = kThinkingBudget;
            body["thinking"] = std::move(thinking);
        }
        break;
    }
    case Format::OpenAi: {
        body["messages"] = openai_message_array(messages, config);
        body["stream"] = true;
        if (config.max_tokens)
            body["max_tokens"] = *config.max_tokens;
        Json options = Json::object();
        options["include_usage"] = true;
        body["stream_options"] = std::move(options);
        if (has_tools)
            body["tools"] = tools;
        if (!stop.empty())
            body["stop"] = string_array(stop);
        apply_thinking_params(body, config);
        break;
    }
    }
    return body;
}

}  // namespace pelunox::llm::generate
