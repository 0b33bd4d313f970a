#pragma once
// Read-only views of a repository's history: the recent commits (of one
// file, when the path names one), the files one commit changed, and what a
// restore to a commit would touch.

#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// {"ok", "repo", "root", "commits": [{"hash", "short", "date", "subject"}]}.
Json git_log(std::string_view path);
// {"ok", "repo", "root", "commit", "files": [{"rel", "path", "code"}]}; only
// complete ids are taken.
Json git_commit_files(std::string_view path, std::string_view commit);
// {"ok", "repo", "root", "is_head", "commits_after", "dirty", "lost"}.
Json git_restore_preview(std::string_view path, std::string_view commit);

}  // namespace pelunox::git_internal
