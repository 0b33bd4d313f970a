#include "agent/output/output_recovery.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "agent/output/output_markers.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "executor/exec.hpp"
#include "executor/parser.hpp"
#include "executor/unicode.hpp"

namespace pelunox::agent::streaming {

namespace {

namespace uni = executor::unicode;

const regex::Regex& tool_call_element_re()
{
    static const regex::Regex re =
        regex::Regex::must("(?s)<tool_call\\b[^>]*>.*?(?:</tool_call\\s*>|\\z)", "tool-call element pattern");
    return re;
}

constexpr size_t kMaxTagTail = 120;

// The tail from `at` when it may still be an unfinished tag.
size_t tag_tail(std::string_view text, size_t at)
{
    if (at == std::string_view::npos)
        return 0;
    std::string_view tail = text.substr(at);
    if (tail.find('>') != std::string_view::npos || tail.size() > kMaxTagTail ||
        tail.find("\n\n") != std::string_view::npos)
        return 0;
    return tail.size();
}

// A key usable as a keyword argument: letters, digits (Unicode) and "_".
bool is_keyword_name(std::string_view key)
{
    if (key.empty())
        return false;
    for (char32_t c : uni::decode(key))
        if (c != U'_' && !uni::is_alphanumeric(c))
            return false;
    return true;
}

std::string compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> python_value(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_number())
        return compact(value);
    if (value.is_string())
        return "\"" + escape_py_string(value.get_ref<const std::string&>()) + "\"";
    if (value.is_array() || value.is_object())
        return "\"" + escape_py_string(compact(value)) + "\"";
    return std::nullopt;
}

// Whether the object at [start, end) is the reply's own action: the whole
// reply, or the whole body of a fenced block that ends the reply.
bool stands_as_action(std::string_view text, size_t start, size_t end)
{
    std::string_view object = text.substr(start, end - start);
    std::string_view reply = unicode_trim(text);
    if (reply == object)
        return true;
    if (!reply.ends_with("```") || reply.size() < 6)
        return false;
    const size_t close = reply.size() - 3;
    const size_t open = reply.rfind("```", close - 1);
    if (open == std::string_view::npos || open + 3 > close)
        return false;
    size_t body = open + 3;
    while (body < close && (std::isalnum(static_cast<unsigned char>(reply[body])) || reply[body] == '_' ||
                            reply[body] == '-' || reply[body] == '+'))
        ++body;
    if (body >= close || reply[body] != '\n')
        return false;
    return unicode_trim(reply.substr(body, close - body)) == object;
}

}  // namespace

const regex::Regex& tool_call_opener_re()
{
    static const regex::Regex re = regex::Regex::must("(?i)<tool_call\\b[^>]*>", "tool-call opener pattern");
    return re;
}

const regex::Regex& tool_call_closer_re()
{
    static const regex::Regex re = regex::Regex::must("(?i)</tool_call\\s*>", "tool-call closer pattern");
    return re;
}

std::string clean_narration(std::string_view text)
{
    if (text.find('<') == std::string_view::npos)
        return std::string(text);
    std::string out = tool_call_element_re().replace_all(text, "");
    return tool_call_closer_re().replace_all(out, "");
}

size_t incomplete_tool_tag_tail_len(std::string_view text)
{
    std::string lower = ascii_lower(text);
    if (size_t n = tag_tail(lower, lower.rfind("<tool")))
        return n;
    return tag_tail(lower, lower.rfind("</tool"));
}

std::string escape_py_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> json_object_to_call(const Json& object, const executor::PluginToolLookup& plugins)
{
    if (!object.is_object())
        return std::nullopt;

    // The tool's name: "name", "tool" or "function", else "operation". Unified
    // tools take an "operation" argument of their own, so it names the tool
    // only when no other key does.
    static constexpr std::array<std::string_view, 4> kNameKeys{"name", "tool", "function", "operation"};
    std::string_view name_key;
    std::string name;
    for (std::string_view key : kNameKeys) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) {
            name_key = key;
            name = std::string(unicode_trim(it->get_ref<const std::string&>()));
            break;
        }
    }
    if (name.empty() || !executor::exec::is_tool_name(name, plugins))
        return std::nullopt;

    std::vector<std::pair<std::string, const Json*>> entries;
    Json parsed_args;
    static constexpr std::array<std::string_view, 4> kArgKeys{"arguments", "args", "parameters", "input"};
    const Json* args = nullptr;
    for (std::string_view key : kArgKeys) {
        auto it = object.find(key);
        if (it != object.end()) {
            args = &*it;
            break;
        }
    }
    if (args) {
        if (args->is_string()) {
            parsed_args = Json::parse(args->get_ref<const std::string&>(), nullptr, false);
            if (parsed_args.is_discarded() || !parsed_args.is_object())
                return std::nullopt;
            args = &parsed_args;
        } else if (!args->is_object()) {
            return std::nullopt;
        }
        for (auto it = args->begin(); it != args->end(); ++it)
            entries.emplace_back(it.key(), &it.value());
    } else {
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string& key = it.key();
            const bool is_name_key = key == "name" || key == "tool" || key == "function" || key == name_key;
            if (!is_name_key)
                entries.emplace_back(key, &it.value());
        }
    }
    if (entries.empty())
        return std::nullopt;

    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string items;
    for (const auto& [key, value] : entries) {
        if (!is_keyword_name(key) || value->is_null())
            continue;
        auto text = python_value(*value);
        if (!text)
            continue;
        if (!items.empty())
            items += ", ";
        items += key + "=" + *text;
    }
    if (items.empty())
        return std::nullopt;
    std::string call = name + "(" + items + ")";
    if (!executor::parser::parse_code(call))
        return std::nullopt;
    return call;
}

JsonRecovery try_json_tool_call_recovery(std::string_view text, const executor::PluginToolLookup& plugins)
{
    size_t offset = 0;
    for (;;) {
        size_t open = text.find('{', offset);
        if (open == std::string_view::npos)
            return JsonRecoveryNoObject{};
        auto end = json_object_end(text, open);
        if (!end) {
            offset = open + 1;
            continue;
        }
        Json object = Json::parse(text.substr(open, *end - open), nullptr, false);
        if (object.is_discarded()) {
            offset = *end;
            continue;
        }
        auto call = json_object_to_call(object, plugins);
        if (call && stands_as_action(text, open, *end))
            return JsonRecoveryCall{std::move(*call), open, *end};
        return JsonRecoveryNotACall{open, *end};
    }
}

bool prose_looks_like_action_plan(std::string_view text, const executor::PluginToolLookup& plugins)
{
    std::u32string chars = uni::decode(text);
    bool names_tool = false;
    for (size_t i = 0; i < chars.size() && !names_tool;) {
        auto is_word = [](char32_t c) { return c == U'_' || uni::is_alphanumeric(c); };
        if (!is_word(chars[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < chars.size() && is_word(chars[end]))
            ++end;
        names_tool = executor::exec::is_tool_name(uni::encode(std::u32string_view(chars).substr(i, end - i)), plugins);
        i = end;
    }
    if (!names_tool)
        return false;
    static constexpr std::array<std::string_view, 10> kPhrases{
        "i will", "i'll", "i should", "i need to", "let me", "going to", "i can", "next step", "then call", "use the"};
    const std::string lower = uni::to_lower(text);
    return std::any_of(kPhrases.begin(), kPhrases.end(),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace pelunox::agent::streaming
