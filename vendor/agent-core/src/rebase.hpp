#pragma once
// Replaying commits: cherry-picking one commit onto new parents (writing a
// conflicted commit when the replay conflicts), merging the trees of several
// parents, moving a virtual branch's own commits onto another branch's head,
// and restacking the branches stacked on a branch.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "agent-core/src/types.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::rebase {

struct CherryPickOutcome {
    enum class Kind {
        Picked,      // replayed cleanly: `id` is the new commit
        Conflicted,  // replayed with conflicts: `id` is a new conflicted commit
        Unchanged,   // already on exactly those parents: `id` is the commit itself
    };
    Kind kind = Kind::Picked;
    ObjectId id;
};

struct StackOutcome {
    std::vector<std::pair<std::string, std::string>> rebased;  // (old, new) hex ids in replay order
    std::string branch;
    std::string new_head;  // hex
};

struct DependentRebase {
    std::string branch;
    std::string old_head;  // hex, empty when it did not resolve
    std::string new_head;  // hex
};

// Replays the commit onto `new_parents`. Without `force`, a commit that
// already has exactly these parents is left as it is.
Result<CherryPickOutcome> cherry_pick(const AgentRepo& repo, const ObjectId& commit,
                                      std::span<const ObjectId> new_parents, bool force);

// One tree merging the trees of the commits (each over its merge base with
// the first); nothing for no commits; an error when two of them conflict.
Result<std::optional<ObjectId>> merged_tree_from_commits(const AgentRepo& repo, std::span<const ObjectId> commits);

// Writes the replayed commit on a clean tree: its message without conflict
// marking, its change id (or a new one), fresh signatures. Moves no reference.
Result<ObjectId> commit_from_unconflicted_tree(const AgentRepo& repo, std::span<const ObjectId> new_parents,
                                               const types::Commit& record, const ObjectId& tree);

// Replays the branch's own commits onto the head of `onto` and moves
// "refs/agent/branches/<branch>" to the last one. Stops without moving the
// branch when a replay conflicts.
Result<StackOutcome> stack_branch(const AgentRepo& repo, std::string_view branch, std::string_view onto);

// Restacks every virtual branch stacked directly on `branch` onto its head.
Result<std::vector<DependentRebase>> rebase_dependents(const AgentRepo& repo, std::string_view branch);

}  // namespace pelunox::agent_core::rebase
