#pragma once
// Finding the repository of a path (upward, or one folder level below), the
// checkpoint repository of a folder, checkpoint commits and restores, and the
// short UTC date of a commit time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::git_internal {

using agent_core::AgentRepo;

// The repository holding the path (a file or a missing path starts from its
// parent folder); nothing when there is none.
std::optional<AgentRepo> open_repo_at(std::string_view path);
// The repository of the first direct child folder (in byte order) that has
// a ".git" entry; nothing when there is none.
std::optional<AgentRepo> open_nested_repo_at(std::string_view folder);
// open_repo_at, then open_nested_repo_at.
std::optional<AgentRepo> open_view_repo(std::string_view path);
// Why the repository at or above the path's work folder cannot be opened,
// when it is one the engine refuses (SHA-256 object ids); nothing otherwise.
std::optional<std::string> refused_repository(std::string_view path);
// A view's answer for a path without a repository: unchanged, or, when the
// repository there is refused, with "ok" false and its "error", which names
// the operation ("git status refused: SHA-256 repositories are not
// supported").
Json& mark_refused(Json& answer, std::string_view path, std::string_view operation);
// {"ok": false, "error": ...} for an operation that found no repository:
// the refusal's text naming the operation, else "not a git repository —
// call git_init first".
Json no_repository(std::string_view path, std::string_view operation);

// The repository whose working folder is exactly `folder`, created (with
// the checkpoint ".gitignore") when missing.
Result<AgentRepo> ensure_repo(std::string_view folder);
// Commits the whole folder on the target branch's agent branch: the new
// commit's id, or nothing when the folder equals the branch's head tree.
Result<std::optional<std::string>> commit_all(std::string_view folder, std::string_view message);
// The id of the latest commit commit_all made in the folder's own
// repository; nothing without a repository or a commit.
std::optional<std::string> head_commit(std::string_view folder);
// Writes the commit's tree into the folder. The folder must hold its own
// repository already: nothing is created here.
Result<void> restore_commit(std::string_view folder, std::string_view commit);
// restore_commit that leaves the folder exactly as the commit recorded it:
// files the commit lacks are deleted too, also those no commit ever held
// (ignored files and ".git" stay), with the folders that leaves empty; files
// that already hold their recorded content are not rewritten.
Result<void> restore_commit_exact(std::string_view folder, std::string_view commit);

// "YYYY-MM-DD" of the UTC calendar day of the time.
std::string short_date(int64_t seconds);

}  // namespace pelunox::git_internal
