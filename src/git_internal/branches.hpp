#pragma once
// The branch list with the segment graph of their history, creating a
// virtual branch, and checking one out (refused while the working folder
// holds changes no commit has).

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// {"ok", "repo", "root", "current_branch", "branches", "segments"}; never
// fails.
Json git_branches(std::string_view path);
// Without a name, the branch list; else creates "refs/agent/branches/<name>"
// at the base's head (or HEAD): {"ok", "created", "stacked_on"}.
Json git_branch(std::string_view path, const std::optional<std::string>& name,
                const std::optional<std::string>& base);
// Switches the working folder to the branch, creating it first when asked
// and missing: {"ok", "branch", "from", "switched"}.
Json git_checkout(std::string_view path, std::string_view branch, bool create, const std::optional<std::string>& base);

}  // namespace pelunox::git_internal
