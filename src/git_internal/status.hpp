#pragma once
// Working-tree status without an index: one snapshot tree of the working
// folder compared with the base tree; what it adds is untracked ("?", in
// path order, first), the rest are the changes, optionally limited to one
// folder.

#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// {"ok", "repo", "root", "status": [{"path", "rel", "code", "folder"}]};
// never fails.
Json git_status(std::string_view path);

}  // namespace pelunox::git_internal
