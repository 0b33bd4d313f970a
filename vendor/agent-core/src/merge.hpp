#pragma once
// Merging agent branches: the virtual branches with their tips, a commit's
// parents, the engine's own merge-base search, the tree of the lowest merge
// base of several commits, and the workspace commit that merges branch tips
// onto a target.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::merge {

// The message of every workspace commit (no line end).
inline constexpr std::string_view workspace_message = "PeluNox Workspace Commit";

struct Stack {
    std::optional<std::string> name;  // raw bytes
    ObjectId tip;
};

struct ConflictingStack {
    std::optional<std::string> name;  // text (U+FFFD for invalid UTF-8)
    ObjectId tip;
};

struct Outcome {
    std::vector<Stack> merged;
    std::vector<ConflictingStack> conflicting;
    ObjectId workspace_commit;
};

// Every direct reference under refs/agent/branches/ as (name, tip), in
// ascending reference-name order.
Result<std::vector<std::pair<std::string, ObjectId>>> list_agent_branches(const AgentRepo& repo);

// The commit's parents in order.
Result<std::vector<ObjectId>> commit_parents(const AgentRepo& repo, const ObjectId& id);
// The same, for callers outside the engine.
Result<std::vector<ObjectId>> commit_parents_public(const AgentRepo& repo, const ObjectId& id);

// The first commit reachable from `b` (last parents first) that is also
// reachable from `a`; nothing for unrelated histories. In histories with
// merges this need not be the best common ancestor git would pick.
Result<std::optional<ObjectId>> find_merge_base(const AgentRepo& repo, const ObjectId& a, const ObjectId& b);

// The tree of the merge base folded over the commits in order (HEAD's tree,
// or the empty tree, for no commits).
Result<ObjectId> lowest_merge_base_tree(const AgentRepo& repo, std::span<const ObjectId> commits);

// Merges every stack's tree onto the target's tree and writes one commit with
// the target and every tip as parents. Moves no reference.
Result<Outcome> create_workspace_commit(const AgentRepo& repo, const ObjectId& target, std::span<const Stack> stacks);

}  // namespace pelunox::agent_core::merge
