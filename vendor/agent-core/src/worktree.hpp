#pragma once
// Agent worktrees: a subagent's own folder in git's linked-worktree layout,
// checked out at a base commit, committing onto a branch of its own under
// refs/agent/worktrees/<id>/branches/; merging that branch into a target
// branch, opening the worktree as a repository, and removing it again.

#include <filesystem>
#include <string>
#include <string_view>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core::worktree {

struct WorktreeInfo {
    std::string id;
    std::string path;  // the worktree folder, canonical when it can be
    std::string head;  // the base commit, hex
};

// Not empty, not ".", without "/" or "\", without "..": a name that stays
// one folder below the folder it is joined to.
bool valid_worktree_id(std::string_view id);

// The repository's own git folder, where its linked worktrees are recorded,
// opened once: every record a request makes or removes lands beneath it,
// whatever a link at the repository's ".git" leads to meanwhile.
struct HeldGitFolder {
    Fd fd;
    std::filesystem::path path;  // where it stood when opened, no link in it
};
Result<HeldGitFolder> hold_git_folder(const AgentRepo& repo);
// Fails when the repository's git folder, looked up by name as the library
// does, is no longer the held one.
Result<void> still_held(const AgentRepo& repo, const HeldGitFolder& held);
// Fails unless the held git folder records the worktree `id`: where it does
// not, the folder held is not the one that worktree was made in (a link at
// the repository's ".git" led elsewhere when it was held), or its record is
// gone; either way nothing of that worktree is to be done through it.
Result<void> records_worktree(const HeldGitFolder& held, std::string_view id);

// Writes the worktree's ".git" file and its administrative folder
// ("gitdir", "commondir", a detached "HEAD"), then the base commit's tree.
// The records go beneath `held`; the ".git" file names them where they
// really are. When a step fails, or the repository's git folder is found
// changed at the end, what was made goes again and the creation fails.
Result<WorktreeInfo> create_worktree(const AgentRepo& repo, std::string_view id, const std::filesystem::path& folder,
                                     const ObjectId& commit);
Result<WorktreeInfo> create_worktree(const AgentRepo& repo, const HeldGitFolder& held, std::string_view id,
                                     const std::filesystem::path& folder, const ObjectId& commit);
// Commits a full snapshot of the worktree on its branch (parent: the
// branch's head, else the worktree's base commit). Answers the hex id.
Result<std::string> commit_worktree(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view branch, std::string_view message);
// Merges the worktree branch into the target branch and commits the merged
// tree there; fails with "merge conflicts in: " and the paths, leaving the
// target as it was, when the two conflict.
Result<std::string> merge_worktree_branch(const AgentRepo& repo, std::string_view id, std::string_view branch,
                                          std::string_view target, std::string_view message);
// The same, merged onto the target's parent and committed on its ref: what
// `workspace::commit_target` names for the folder checked out, so the work
// lands where the agent's own commits would.
Result<std::string> merge_worktree_branch(const AgentRepo& repo, std::string_view id, std::string_view branch,
                                          const workspace::CommitTarget& target, std::string_view message);
// Whether remove_worktree takes the worktree's folder too, or leaves it to
// whoever made it (git's bookkeeping is consistent either way: it knows the
// worktree no more).
enum class WorktreeFolder { Remove, Leave };
// Removes the administrative folder, and with WorktreeFolder::Remove the
// worktree folder when its ".git" file points back at it (never the main
// working folder, the home folder or "/"). The branch reference stays.
Result<void> remove_worktree(const AgentRepo& repo, std::string_view id,
                             WorktreeFolder folder_too = WorktreeFolder::Remove);
Result<void> remove_worktree(const AgentRepo& repo, const HeldGitFolder& held, std::string_view id,
                             WorktreeFolder folder_too = WorktreeFolder::Remove);
// The repository holding the folder.
Result<AgentRepo> open_worktree_repo(const std::filesystem::path& folder);

}  // namespace pelunox::agent_core::worktree
