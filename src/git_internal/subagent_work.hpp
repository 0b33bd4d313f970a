#pragma once
// The repository work of the parallel subagents, as the helper command
// (pelunox-git) answers it inside the model's confinement: the worktree a
// subagent works in made from the repository of the orchestrator's working
// folder, its work committed on its branch, the summary of that commit, the
// branch merged back, the worktree and its branch removed. Each answers
// {"ok": true, ...} or {"ok": false, "error": the subagents' own text}; what
// went wrong on the way without failing the step is listed in "notes".

#include <string>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// "subagent-create" (folder, given, id, worktree): the worktree made at the
// base commit (HEAD, else the default branch's head); "path".
Json subagent_create(const Json& request);
// "subagent-commit" (folder: the worktree, id, branch, message); "commit".
Json subagent_commit(const Json& request);
// "subagent-summary" (folder: the worktree, id, branch); "summary".
Json subagent_summary(const Json& request);
// "subagent-merge" (folder, given, id, branch, message, leave_folder);
// "commit", and "checkout_refused" when the working folder was not brought
// up to date. The worktree is removed after the merge: with "leave_folder"
// true, git's bookkeeping of it only, its folder left to the caller.
Json subagent_merge(const Json& request);
// "subagent-discard" (folder, given, id, branch, leave_folder): the worktree
// (with "leave_folder" true, git's bookkeeping of it only) and its branch
// removed; fails only without a repository.
Json subagent_discard(const Json& request);

}  // namespace pelunox::git_internal
