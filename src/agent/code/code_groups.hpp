#pragma once
// The code-action bindings of the team-room tools: group_notes,
// group_tasks, group_events, office, delegate and the channel tool's
// operation gate with group_post. Each reads its arguments by the rules of
// code_args.hpp (position 0 is the operation word of an operation tool)
// and answers the tool's text; notes and board changes are signed with the
// run's agent name.

#include <optional>

#include "agent/code/code_args.hpp"
#include "core/error.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::code {

// The value of a call of one of these tools; nothing for any other tool or
// for a channel operation other than group_post.
std::optional<Result<Value>> group_binding(const tools::Tools& t, const std::string& agent_name, const ToolCall& call);

// Whether the name is one of the tools bound here.
bool is_group_tool(std::string_view name);

}  // namespace pelunox::agent::code
