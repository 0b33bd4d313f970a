#pragma once
// Room ids name every file of a room, so only a plain name is one: 1 to 128
// ASCII letters, digits, "_" and "-", and never "schedule" (the timer state
// file beside the rooms). Anything else is refused before a path is formed.

#include <string_view>

#include "core/error.hpp"

namespace pelunox::groups {

bool is_room_id(std::string_view id);

// The refusal of an id that is not a room id.
Result<void> check_room_id(std::string_view id);

}  // namespace pelunox::groups
