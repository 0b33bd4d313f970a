#pragma once
// The office digest: a short plain-text briefing across every room:
// today's schedule, the open task cards (six at most, then a count of the
// rest) and the cards done in the last 24 hours. The lines of the room whose
// title is `focus` carry no room label; "(all rooms)" matches none. The
// caller holds the room store's lock.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "groups/forward.hpp"
#include "groups/office/when.hpp"

namespace pelunox::groups::office {

inline constexpr std::string_view kAllGroups = "(all rooms)";

std::string compose_digest(const GroupStore& store, std::string_view focus);

// The board as the digest reads it, with the times its texts hold already
// read, so that a caller keeping the board in memory composes the same text
// without reading the files again.
struct DigestEvent {
    const OfficeEvent* event;
    std::optional<Instant> start;  // parse_when of its start
};

struct DigestGroup {
    std::string_view title;
    // The room's events by start, those that started over an hour ago left out.
    std::vector<DigestEvent> events;
};

// What the digest looks at of every card sits in the card's entry, so that
// a pass over thousands of cards reads one array.
struct DigestCard {
    const OfficeTask* task;
    std::string_view group;          // the title of the card's room
    std::optional<Instant> due;      // parse_when of its due, for open cards
    std::optional<Instant> updated;  // its updated_at as an instant
    bool open = false;               // status exactly "open"
    bool done = false;               // status exactly "done"

    DigestCard(const OfficeTask& t, std::string_view group, std::optional<Instant> due, std::optional<Instant> updated);
};

// The rooms in catalogue order; the cards of every room, the most recently
// updated first. `now` is the time of the briefing.
std::string compose_digest(std::span<const DigestGroup> digest_groups, std::span<const DigestCard> cards,
                           std::string_view focus, Instant now);

}  // namespace pelunox::groups::office
