#pragma once
// The routes of native tool calls by tool name. Core tools run as jobs on
// the blocking worker pool with the call's own copy of the Tools object; the
// family tools answer their requires-operation and unknown-operation texts
// inline.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

// A worker-thread route: its failure label and the body run on the copy.
struct Job {
    std::string label;
    std::function<std::string(const tools::Tools&)> body;
};

// An inline observation, or a job.
using Route = std::variant<std::string, Job>;

// The route of a file, shell, task-list, guard, file-system, encoding,
// diagnostics, time, Persian, memory or conversation-search tool (and
// final_answer); nothing for any other name.
std::optional<Route> core_route(const std::string& name, const Json& args);
// The route of a subagent call; nothing for any other name.
std::optional<Route> delegate_route(const std::string& name, const Json& args);
// The route of a team-room tool (notes, tasks, events, office, delegate, and
// the channel tool's operation gate and group_post); `author` signs what it
// writes. Nothing for any other name or channel operation.
std::optional<Route> group_route(const std::string& name, const Json& args, const std::string& author);

// The operation of a family call: the "operation" member lowercased (ASCII),
// not trimmed; empty when it is not a string.
std::string family_operation(const Json& args);
// "Error: {tool} requires 'operation' — one of {ops}".
std::string requires_operation(std::string_view tool, std::string_view ops);
// "Error: unknown {tool} operation '{op}' — use {ops}".
std::string unknown_operation(std::string_view tool, std::string_view op, std::string_view ops);

// The built-in tools that this build does not carry: their calls answer
// "Error: the {tool} tool is not available in this build."
bool is_unavailable_tool(std::string_view name);
std::string unavailable_text(std::string_view name);

}  // namespace pelunox::agent::exec
