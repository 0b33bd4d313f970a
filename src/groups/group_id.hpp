#pragma once
// Group ids name every file of a group (a team room), so only a plain name
// is one: 1 to 128 ASCII letters, digits, "_" and "-", and never "schedule"
// (the timer state file beside the groups). Anything else is refused before
// a path is formed.

#include <string_view>

#include "core/error.hpp"

namespace pelunox::groups {

bool is_group_id(std::string_view id);

// The refusal of an id that is not a group id.
Result<void> check_group_id(std::string_view id);

}  // namespace pelunox::groups
