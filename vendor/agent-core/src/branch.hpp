#pragma once
// Virtual branches: agent branches under refs/agent/branches/ beside the
// user's, how a branch name resolves to a commit, creating one (optionally
// stacked on another branch), the active branch, and the branch another was
// stacked on.

#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/object_id.hpp"
#include "agent-core/src/types.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::branch {

// The head of "refs/agent/branches/<name>", else of "refs/heads/<name>";
// only direct references count. Never fails.
std::optional<ObjectId> resolve_branch_head(const AgentRepo& repo, std::string_view name);

// Creates the virtual branch at the base's head (recording the base in the
// branch's stack file), or at HEAD, or at the default branch.
Result<types::BranchStatus> create_branch(const AgentRepo& repo, std::string_view name,
                                          const std::optional<std::string>& base);

// Records the branch as active and points HEAD at its head without moving
// any branch: attached to the local branch of that name when it stands
// there, else detached at the head.
Result<void> set_active_branch(const AgentRepo& repo, std::string_view name);

// The recorded active branch, trimmed; nothing when none is recorded.
std::optional<std::string> active_branch(const AgentRepo& repo);

// The branch the virtual branch was created on while it still resolves, else
// the first other virtual branch whose head the merge-base search finds
// below this one's.
Result<std::optional<std::string>> stacked_on(const AgentRepo& repo, std::string_view name);

}  // namespace pelunox::agent_core::branch
