#pragma once
// Tool calls that reach the step text instead of the provider's tool-call
// channel: tool-call elements ("<tool_call ...>...</tool_call>") that must
// never be shown, a JSON object written as the model's action, and prose that
// announces a tool use without performing it. Pure functions (the two tag
// patterns are compiled once per process, thread-safely); none of them fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "executor/forward.hpp"
#include "regex/regex.hpp"

namespace pelunox::agent::streaming {

// (?i)<tool_call\b[^>]*>  -- an opening tag in any letter case.
const regex::Regex& tool_call_opener_re();
// (?i)</tool_call\s*>     -- a closing tag in any letter case.
const regex::Regex& tool_call_closer_re();

// Removes every lower-case tool-call element (to its closing tag, or to the
// end of the text when it is not closed), then every closing tag left. Not
// trimmed.
std::string clean_narration(std::string_view text);

// Bytes (0..120) at the end of the text that may be an unfinished "<tool..."
// or "</tool..." tag: no ">" yet, at most 120 bytes, no blank line.
size_t incomplete_tool_tag_tail_len(std::string_view text);

// Outcome of try_json_tool_call_recovery. Offsets are byte offsets of the
// object in the text; `end` is one past its closing brace.
struct JsonRecoveryNoObject {
    bool operator==(const JsonRecoveryNoObject&) const = default;
};
struct JsonRecoveryNotACall {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const JsonRecoveryNotACall&) const = default;
};
struct JsonRecoveryCall {
    std::string code;  // one call in the Python subset: name(key=value, ...)
    size_t start = 0;
    size_t end = 0;
    bool operator==(const JsonRecoveryCall&) const = default;
};
using JsonRecovery = std::variant<JsonRecoveryNoObject, JsonRecoveryNotACall, JsonRecoveryCall>;

// Finds the first JSON object of the text that parses and, when it names a
// tool and stands as the model's own action (it is the whole reply, or the
// body of a fenced block the reply ends with), turns it into one call. An
// object that names a tool but is only quoted inside prose gives NotACall,
// so the caller can still cut it out of what it shows. `plugins` names the
// plugin tools that count besides the fixed ones (none when empty).
JsonRecovery try_json_tool_call_recovery(std::string_view text, const executor::PluginToolLookup& plugins = {});

// One JSON object as a call text, or nothing: tool name from "name", "tool",
// "function" or "operation" (see the .cpp for the order), arguments from
// "arguments"/"args"/"parameters"/"input" or the object's own members; keys
// sorted, null values and keys that are not identifiers left out.
std::optional<std::string> json_object_to_call(const Json& object, const executor::PluginToolLookup& plugins = {});

// Escapes backslash, double quote, line feed, carriage return and tab for a
// double-quoted Python string.
std::string escape_py_string(std::string_view text);

// True when the prose names a tool (a whole word, exact letter case) and
// contains a planning phrase ("let me", "i will", ...) in any letter case.
bool prose_looks_like_action_plan(std::string_view text, const executor::PluginToolLookup& plugins = {});

}  // namespace pelunox::agent::streaming
