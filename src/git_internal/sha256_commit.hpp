#pragma once
// The agent's checkpoint commit in a repository with SHA-256 object ids,
// written by the engine's own object writer: the whole working folder as
// git would store it (through its line endings; a file whose clean filter
// would have to run refuses the commit first), loose objects written as
// git writes them, and the agent branch of what is checked out moved
// through a lock file. The working folder, git's index and the user's own
// branches are left as they are; a refusal writes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::git_internal::sha256 {

// Nothing when the folder is not the working folder of a SHA-256
// repository; else as commit_all: the new commit's id, or nothing when the
// folder equals the head of the branch it goes on.
std::optional<Result<std::optional<std::string>>> commit_all(std::string_view folder, std::string_view message);
// Nothing when the folder is not the working folder of a SHA-256
// repository; else as head_commit.
std::optional<std::optional<std::string>> head_commit(std::string_view folder);

}  // namespace pelunox::git_internal::sha256
