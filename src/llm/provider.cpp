#include "llm/provider.hpp"

#include <algorithm>
#include <array>

#include "core/text/unicode.hpp"
#include "http/headers.hpp"
#include "llm/dialect.hpp"
#include "llm/endpoint.hpp"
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

bool is_openai_protocol(const LlmConfig& config)
{
    return resolve_endpoint(config).format == WireFormat::OpenAi;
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

std::optional<std::string> system_of(const std::vector<ChatRequestMessage>& messages)
{
    for (const auto& m : messages)
        if (m.role == "system")
            return m.content;
    return std::nullopt;
}

Json tools_json(const Dialect& dialect, const std::vector<ToolDef>& tools, bool defer)
{
    Json out = Json::array();
    for (const auto& tool : tools)
        out.push_back(dialect.tool(tool, defer && !is_core_tool(tool.name)));
    return out;
}

}  // namespace pelunox::llm::request
