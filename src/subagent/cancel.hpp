#pragma once
// Stopping a parent session's running subagents (the session's abort).

#include <cstddef>
#include <string>

#include "chat/runtime.hpp"

namespace pelunox::subagent {

// Marks every running proposal of the parent session failed with "Cancelled
// by user", tells its turn to stop (also a turn that has not started yet)
// and rejects that turn's questions; the count. Each proposal's background
// task removes its worktree and branch reference once the turn has ended.
std::size_t cancel_running_for_session(const chat::ChatRuntime& state, const std::string& parent_session);

}  // namespace pelunox::subagent
