#pragma once
// How the tool callback of code actions reads a call's arguments (the tool
// name, the positional values and the keyword pairs in the order written),
// and the live "running" part it shows before a tool runs.
//
// Missing or mistyped arguments are never an error here: they become the
// empty text, nothing, false or the default, and the tool decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "executor/exec.hpp"
#include "executor/value.hpp"

namespace pelunox::agent::code {

using executor::KeywordArgs;
using executor::Value;

// One call as the interpreter hands it over.
struct ToolCall {
    const std::string& name;
    const std::vector<Value>& args;
    const KeywordArgs& kwargs;
};

// The value of the first keyword of that name (exact match).
const Value* keyword(const ToolCall& call, std::string_view name);
// The positional value at `index`, if there is one.
const Value* positional(const ToolCall& call, size_t index);

// Keyword first: the keyword when it is a str, else the positional value at
// `index` when it is a str, else the empty text.
std::string string_arg(const ToolCall& call, std::string_view name, size_t index);
// Position first: positional 0 when it is a str, else the keyword when it is
// a str, else nothing.
std::optional<std::string> primary_string(const ToolCall& call, std::string_view name);
// The keyword when it is a str, else nothing.
std::optional<std::string> optional_string(const ToolCall& call, std::string_view name);
// The keyword when it is an int, else nothing.
std::optional<int64_t> int_keyword(const ToolCall& call, std::string_view name);
// The keyword's truthiness; false when absent.
bool truth(const ToolCall& call, std::string_view name);
// A str split at commas (pieces trimmed, empty ones dropped); the str items
// of a list; nothing for every other value.
std::vector<std::string> string_list(const Value& value);

// The operation word: keyword `operation` when a str, else positional 0
// when a str, else empty; lower-cased (full Unicode mapping).
std::string operation_word(const ToolCall& call);
// "<tool> requires 'operation' — one of <words>".
std::string requires_operation(std::string_view tool, std::string_view words);
// "unknown <tool> operation '<word>' — use <words>".
std::string unknown_operation(std::string_view tool, std::string_view word, std::string_view words);

// An operation tool and its operation words (comma-separated, as the
// messages show them).
struct OperationTable {
    std::string_view tool;
    std::string_view words;
};
// The call's operation word, or the failure of an empty or unknown one.
Result<std::string> checked_operation(const ToolCall& call, const OperationTable& table);

// The arguments object of an MCP tool: with keywords, one member per keyword
// in call order (a keyword written twice keeps its first place and takes the
// later value; positionals are then disregarded); none without arguments;
// one dict as the object itself; one other value as {"arguments": value};
// two or more positionals as {"arg1": .., "arg2": .., ...}.
std::optional<Json> mcp_arguments(const ToolCall& call);

// The arguments object of the skill tool: as for an MCP tool, except that a
// call without arguments gives {} and one value that is not a dict gives
// {"arg1": value}.
Json skill_arguments(const ToolCall& call);

// Tools that show no running part: run_bash, write_file, edit_file,
// ask_user, todowrite.
bool is_quiet_tool(std::string_view name);

// The indicator's "input": one member per keyword in call order (a keyword
// written twice keeps its first place and takes the later value), then
// positional 0 under the tool's primary key ("path" for read_file,
// read_document, list_directory and fs; "url" for web_fetch; "query" for
// search_web, chat_search and workspace_search) unless a keyword holds it.
Json indicator_input(const ToolCall& call);

// {"type": "tool", "id": "running-code-active", "name", "state": "running",
// "input"} (not yet stamped with the agent).
Json running_indicator(const ToolCall& call);

}  // namespace pelunox::agent::code
