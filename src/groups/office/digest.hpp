#pragma once
// The office digest: a short plain-text briefing across every room:
// today's schedule, the open task cards (six at most, then a count of the
// rest) and the cards done in the last 24 hours. The lines of the room whose
// title is `focus` carry no room label; "(all rooms)" matches none. The
// caller holds the room store's lock.

#include <string>
#include <string_view>

#include "groups/forward.hpp"

namespace pelunox::groups::office {

inline constexpr std::string_view kAllRooms = "(all rooms)";

std::string compose_digest(const GroupStore& store, std::string_view focus);

}  // namespace pelunox::groups::office
