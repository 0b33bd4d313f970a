#pragma once
// The git view of the file manager: status, branches, history, the files of
// one commit, a restore preview and the restore itself, and one file's
// diff against a committed state. Each reading view answers the in-app git
// operation's object unchanged, with status 200.

#include <string_view>

#include "api/files/answer.hpp"

namespace pelunox::api::files {

Answer fs_git_log(std::string_view path);
Answer fs_git_status(std::string_view path);
Answer fs_git_branches(std::string_view path);
Answer fs_git_commit_files(std::string_view path, std::string_view commit);
Answer fs_git_restore_preview(std::string_view path, std::string_view commit);

// POST /api/fs/git-restore: writes the commit's tree into the working
// folder of the repository that holds `path` (the one the restore preview
// describes); never creates a repository. {"ok": true}, or {"ok": false,
// "error"} with status 200.
Answer fs_git_restore(std::string_view path, std::string_view commit);

// GET /api/fs/diff: the file against its content at `commit` ("HEAD" when
// empty).
Answer fs_diff(std::string_view path, std::string_view commit);

}  // namespace pelunox::api::files
