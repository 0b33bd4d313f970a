#pragma once
// The read-only views of a repository with SHA-256 object ids, answered
// from the engine's own reader in the shapes the other views answer: the
// status (the working folder against HEAD's tree, git's index telling
// staged additions and conflicts apart), the diff of a file or a folder
// against a revision, the log in git's order and the files one commit
// changed. Each answers nothing when the path lies in no such repository,
// for the other views to take it. The log and the status answer a SHA-1
// repository too, where this reader reads all it holds (see `serves_sha1`
// beside them), so that they need no library loaded.

#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "git_internal/diffs.hpp"

namespace pelunox::git_internal::sha256 {

std::optional<Json> status_view(std::string_view path);
// Whether the log and the status answer SHA-1 repositories (both do
// unless told otherwise, as a comparison with the library's answers does).
void serve_sha1_views(bool log, bool status);
std::optional<Json> diff_view(std::string_view path, std::string_view revision);
std::optional<FileDiffResult> file_diff_view(std::string_view path, std::string_view revision);
std::optional<Json> log_view(std::string_view path);
std::optional<Json> commit_files_view(std::string_view path, std::string_view commit);

}  // namespace pelunox::git_internal::sha256
