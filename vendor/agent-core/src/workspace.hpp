#pragma once
// The working folder of an agent repository as git trees: a snapshot of it,
// the list of its files, a commit of it (or of selected files and hunks) on
// a branch, and changing what it shows: any tree, a branch's tree, or the
// workspace commit. Switching a branch or checking out the workspace commit
// refuses to destroy changes no commit holds.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/create_tree.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/tree_change.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
namespace snapshot {
struct CheckedFile;
}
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
// the nested repositories met; `checked`, when given, the files read whose
// bytes are the blob git's index records for them but whose entry git does
// not trust as it stands (for snapshot::refresh_index_stat_data).
Result<ObjectId> build_worktree_tree(const AgentRepo& repo, NestedRepositories* nested = nullptr,
                                     std::vector<snapshot::CheckedFile>* checked = nullptr);
// The changes from `base` to the working folder as a snapshot would see
// them, without writing anything: a file `base` holds is compared by its
// blob id (from the blob cache while its stamp stands, else hashed once),
// a file it lacks is an addition without an id. Sorted by path bytes.
Result<std::vector<types::TreeChange>> changes_to_worktree(const AgentRepo& repo, const ObjectId& base,
                                                           NestedRepositories* nested = nullptr);
// The relative paths of the files and links that a snapshot walks, in
// ascending byte order.
Result<std::vector<std::string>> list_worktree_files(const AgentRepo& repo);
// Where an agent commit of the working folder goes: after what is checked
// out there. On a branch (HEAD naming "refs/heads/<name>", or detached at
// the active agent branch that has no local branch; without any commit in
// HEAD, the default branch), its agent branch
// "refs/agent/branches/<name>"; on another detached HEAD, the working
// folder's own "refs/worktree/agent/detached". The parent is that
// reference's head while it still descends from the branch (or HEAD), else
// the branch's (or HEAD's) commit.
struct CommitTarget {
    std::optional<std::string> branch;  // none: a detached HEAD
    std::string ref;
    std::optional<ObjectId> parent;
    // "'<branch>'" or "detached HEAD", for messages.
    std::string label() const;
};
CommitTarget commit_target(const AgentRepo& repo);
// Commits a full snapshot (no specs) or the selections over the parent's
// tree on the target, then restacks the branches stacked on its branch.
Result<CreateCommitOutcome> commit_worktree_to_target(const AgentRepo& repo, const CommitTarget& target,
                                                      std::string_view message, std::vector<tree::DiffSpec> specs);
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
// The same check, answering the paths a checkout of `target` leaves as
// they stand: where the working entry already is the target's, and where
// HEAD's tree and `target` hold the same entry while the working one is
// HEAD's or a change no commit holds (an edit, a mode, a deletion), which
// is carried over as git carries it.
// Without `carry` every such change refuses the checkout instead (what the
// workspace checkout after a subagent's merge does, which also moves HEAD).
// With `restore` a file the user deleted is written back rather than
// carried: a restore puts every file of the commit back.
Result<std::set<std::string>> plan_checkout(const AgentRepo& repo, const ObjectId& target, bool carry = true,
                                            bool restore = false);
// plan_checkout, then the checkout of `target` that leaves those paths
// alone: nothing is written when it is refused.
Result<void> checkout_keeping_work(const AgentRepo& repo, const ObjectId& tree, bool carry = true,
                                   bool restore = false);
// The paths git's index marks assume-unchanged or skip-worktree: git takes
// each as its index records it and leaves its file on disk alone.
std::set<std::string> marked_index_paths(const AgentRepo& repo);
// With core.ignoreCase on, the paths of git's index in lower case, which a
// working file whose name differs only in case stands for (git takes it
// for the tracked file, never as untracked); nothing with it off.
std::optional<std::set<std::string>> index_paths_ignoring_case(const AgentRepo& repo);
std::string lower_path(std::string_view path);
// Whether core.fileMode leaves the executable bit tracked (git's default).
bool file_mode_tracked(const AgentRepo& repo);
// Whether links are checked out as links (core.symlinks, true unless the
// config turns it off); without, git writes a link as a file holding its
// target and takes such a file at a link's path for the link.
bool symlinks_supported(const AgentRepo& repo);

}  // namespace pelunox::agent_core::workspace
