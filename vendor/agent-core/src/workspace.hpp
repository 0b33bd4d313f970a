#pragma once
// The working folder of an agent repository as git trees: a snapshot of it,
// the list of its files, a commit of it (or of selected files and hunks) on
// a branch, and changing what it shows: any tree, a branch's tree, or the
// workspace commit. Switching a branch or checking out the workspace commit
// refuses to destroy changes no commit holds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/create_tree.hpp"
#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::workspace {

// The reference the workspace commit lives under.
inline constexpr std::string_view workspace_ref = "refs/agent/workspace";

struct CreateCommitOutcome {
    std::string commit;              // hex
    std::vector<std::string> files;  // relative paths the commit covers
    std::optional<std::string> branch;
};

struct SwitchOutcome {
    std::string branch;
    std::optional<std::string> previous;
};

// The repositories of their own a snapshot met in the working folder (not
// ignored ones), by relative path.
struct NestedRepositories {
    // At a commit, written as their gitlinks.
    std::vector<std::string> checked_out;
    // Without a commit yet: git lists such a folder as untracked and never
    // adds it, so the snapshot leaves it out with all it holds.
    std::vector<std::string> without_commits;
};

// Writes the working folder as a tree: every file not ignored, and every
// file HEAD's tree holds even when an ignore rule matches it; executables
// as 100755, links as 120000 with their target text; ".git" entries at any
// depth left out. Answers the root tree's id; `nested`, when given, gets
// the nested repositories met.
Result<ObjectId> build_worktree_tree(const AgentRepo& repo, NestedRepositories* nested = nullptr);
// The relative paths of the files and links that a snapshot walks, in
// ascending byte order.
Result<std::vector<std::string>> list_worktree_files(const AgentRepo& repo);
// Commits a full snapshot (no specs) or the selections over HEAD's tree on
// the branch, then restacks the branches stacked on it.
Result<CreateCommitOutcome> commit_worktree_to_branch(const AgentRepo& repo, std::string_view branch,
                                                      std::string_view message, std::vector<tree::DiffSpec> specs);
// Writes the tree into the working folder, forced (for restores and resets).
Result<void> checkout_tree(const AgentRepo& repo, const ObjectId& tree);
// Checks out the branch's tree and makes it the active branch.
Result<SwitchOutcome> switch_branch(const AgentRepo& repo, std::string_view branch);
// Points the workspace reference at the commit.
Result<void> advance_workspace(const AgentRepo& repo, const ObjectId& commit);
// Checks out the workspace commit's tree and detaches HEAD at it.
Result<void> checkout_workspace(const AgentRepo& repo);

// Fails with "uncommitted changes in: " and the paths when writing `target`
// would overwrite or delete a file that matches neither its blob in HEAD's
// tree, nor in the current or the default branch's head tree, nor in
// `target` itself. A nested repository's folder is left alone.
Result<void> refuse_uncommitted(const AgentRepo& repo, const ObjectId& target);

}  // namespace pelunox::agent_core::workspace
