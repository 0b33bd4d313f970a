#pragma once
// The code-action binding of the channel tool's own operations (list, send,
// call, ignore, ignore_list, unignore, publish); group_post is a room
// binding (code_groups.hpp), which also checks the operation word. Send and
// call run on the turn's executor while the worker thread waits; the rest
// run on the worker thread itself.

#include "agent/code/code_args.hpp"
#include "agent/code/code_callback.hpp"
#include "core/error.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::code {

Result<Value> channel_binding(const CodeToolContext& ctx, const tools::Tools& t, const ToolCall& call);

}  // namespace pelunox::agent::code
