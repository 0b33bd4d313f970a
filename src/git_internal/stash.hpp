#pragma once
// The agent's own stash: push saves the working folder as a tree and puts
// the folder back to HEAD's tree, pop and apply write the newest saved tree
// back, list shows the stack. The stack is "stack.json" in the git folder's
// agent/stash; every saved tree stays reachable from a reference under
// refs/agent/stash/ until the last entry holding it is popped.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// `op` is push (also when blank), pop, apply or list.
Json git_stash(std::string_view path, std::string_view op, const std::optional<std::string>& text);

// Whole seconds since 1970 as decimal text; "0" before then.
std::string chrono_timestamp();

}  // namespace pelunox::git_internal
