#include "llm/provider.hpp"

#include <algorithm>
#include <array>

#include "core/text/unicode.hpp"
#include "http/headers.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::provider {

namespace {

std::string_view trim_trailing_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

bool is_deepseek(std::string_view kind, const std::optional<std::string>& base_url)
{
    if (text::contains(normalized_kind(kind), "deepseek"))
        return true;
    return base_url && text::contains(text::ascii_lower(*base_url), "deepseek");
}

}  // namespace

std::string normalized_kind(std::string_view kind) { return text::ascii_lower(unicode_trim(kind)); }

bool is_deepseek(const LlmConfig& config) { return is_deepseek(config.provider, config.base_url); }

bool is_anthropic_protocol(std::string_view kind, const std::optional<std::string>& base_url)
{
    return is_deepseek(kind, base_url) || normalized_kind(kind) == "anthropic";
}

bool is_openai_protocol(const LlmConfig& config)
{
    if (is_anthropic_protocol(config.provider, config.base_url))
        return false;
    return normalized_kind(config.provider) != "ollama";
}

std::string provider_base(std::string_view kind, const std::optional<std::string>& base_url)
{
    if (base_url) {
        std::string_view tidy = trim_trailing_slashes(unicode_trim(*base_url));
        if (!tidy.empty())
            return std::string(tidy);
    }
    // The kind is compared trimmed as well: " Ollama " has Ollama's default.
    std::string lower = normalized_kind(kind);
    if (lower == "ollama")
        return std::string(kOllamaBase);
    if (lower == "deepseek")
        return std::string(kDeepSeekBase);
    if (lower == "anthropic")
        return std::string(kAnthropicBase);
    return std::string(kOpenAiBase);
}

std::string resolved_base(const LlmConfig& config)
{
    std::string base = provider_base(config.provider, config.base_url);
    if (!is_deepseek(config))
        return base;
    std::string lower = text::ascii_lower(base);
    if (!text::contains(lower, kDeepSeekHost))
        return base;
    std::string_view s = trim_trailing_slashes(lower);
    if (s.ends_with("/v1"))
        s.remove_suffix(3);
    s = trim_trailing_slashes(s);
    if (s.ends_with("/anthropic"))
        s.remove_suffix(10);
    s = trim_trailing_slashes(s);
    return std::string(s) + "/anthropic";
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
    return "/chat/completions";
}

Wire wire_for(const LlmConfig& config)
{
    Wire w;
    w.provider_kind = normalized_kind(config.provider);
    if (is_anthropic_protocol(w.provider_kind, config.base_url)) {
        w.format = WireFormat::Anthropic;
        w.kind = "anthropic";
    } else if (w.provider_kind == "ollama") {
        w.format = WireFormat::Ollama;
        w.kind = w.provider_kind;
    } else {
        w.format = WireFormat::OpenAi;
        w.kind = w.provider_kind;
    }
    w.url = resolved_base(config) + std::string(endpoint_path(w.format));
    return w;
}

}  // namespace pelunox::llm::provider

namespace pelunox::llm::request {

bool is_core_tool(std::string_view name)
{
    static constexpr std::array<std::string_view, 20> kCore{
        "git",        "memory",        "browser",        "run_bash",          "ask_user",
        "datetime",   "computer",      "read_file",      "edit_file",         "todowrite",
        "web_fetch",  "write_file",    "search_web",     "final_answer",      "read_document",
        "list_directory", "persian_entities", "persian_finglish", "persian_validators",
        "persian_date_convert"};
    return std::find(kCore.begin(), kCore.end(), name) != kCore.end();
}

void add_headers(http::Headers& headers, std::string_view kind,
                 const std::optional<std::string>& api_key)
{
    if (kind == "ollama" || !api_key)
        return;
    if (kind == "anthropic") {
        headers.add("x-api-key", *api_key, /*sensitive=*/true);
        headers.add("anthropic-version", "2023-06-01");
        headers.add("content-type", "application/json");
        return;
    }
    headers.add("Authorization", "Bearer " + *api_key, /*sensitive=*/true);
}

std::optional<std::string> system_of(const std::vector<ChatRequestMessage>& messages)
{
    for (const auto& m : messages)
        if (m.role == "system")
            return m.content;
    return std::nullopt;
}

Json tools_json(std::string_view kind, const std::vector<ToolDef>& tools, bool defer)
{
    Json out = Json::array();
    for (const auto& tool : tools) {
        Json t = Json::object();
        if (kind == "anthropic") {
            t["name"] = tool.name;
            t["description"] = tool.description;
            t["input_schema"] = tool.parameters;
            if (defer && !is_core_tool(tool.name))
                t["defer_loading"] = true;
        } else {
            Json fn = Json::object();
            fn["name"] = tool.name;
            fn["description"] = tool.description;
            fn["parameters"] = tool.parameters;
            t["type"] = "function";
            t["function"] = std::move(fn);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace pelunox::llm::request
