#pragma once
// Working-tree status without an index: untracked files found by a walk
// with the ignore filter, then the changes between the base tree and a
// snapshot tree of the working folder, optionally limited to one folder.

#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// {"ok", "repo", "root", "status": [{"path", "rel", "code", "folder"}]};
// never fails.
Json git_status(std::string_view path);

}  // namespace pelunox::git_internal
