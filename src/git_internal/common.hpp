#pragma once
// Helpers shared by the in-app git operations: text made from bytes and
// paths with invalid UTF-8 replaced, the repository root as text, the work
// folder of a path, revision lookup and the two-key failure answer.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::agent_core {
class AgentRepo;
class ObjectId;
}  // namespace pelunox::agent_core

namespace pelunox::git_internal {

// A path as text ("/"-separated on this platform), invalid bytes replaced.
std::string path_text(const std::filesystem::path& path);
// The working folder without a trailing separator, or the git folder of a
// repository without one.
std::filesystem::path repo_root(const agent_core::AgentRepo& repo);
std::string root_text(const agent_core::AgentRepo& repo);
// The path itself when it is an existing folder, else its parent, else ".".
std::filesystem::path work_folder(const std::filesystem::path& path);
// The path made canonical, or unchanged when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);
// Held while a repository may be created: before it exists it has no
// repository lock of its own.
std::mutex& creation_mutex();
// {"ok": false, "error": message}.
Json failure(std::string message);
// A complete hex id as it stands, else the lower-cased text resolved as a
// revision; nothing when neither works.
std::optional<agent_core::ObjectId> resolve_revision(const agent_core::AgentRepo& repo, std::string_view text);
// Whether the text (already trimmed) is a complete hex object id.
bool is_full_id(std::string_view text);

inline constexpr std::string_view kNotARepository = "not a git repository \u2014 call git_init first";

}  // namespace pelunox::git_internal
