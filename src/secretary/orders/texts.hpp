#pragma once
// The fixed texts of the Secretary staff member: its "staff.toml", its
// persona, and the head and outbound parts of its standing orders (the
// router part between them is the catalogue's own router order).

#include <string_view>

namespace pelunox::secretary::orders {

extern const std::string_view kStaffToml;
extern const std::string_view kPersona;
// Holds the placeholder "{boss_number}" once, on the boss line.
extern const std::string_view kBriefHead;
extern const std::string_view kBriefOutbound;

// The start of the boss line, the one line of the brief that is rewritten
// when the manager's number changes.
inline constexpr std::string_view kBossLinePrefix = "- The manager's own number is ";
inline constexpr std::string_view kBossLineSuffix = " (set in Settings \xE2\x86\x92 Secretary).";
inline constexpr std::string_view kBossNotSet = "(not set yet)";

}  // namespace pelunox::secretary::orders
