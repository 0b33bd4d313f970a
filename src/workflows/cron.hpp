#pragma once
// Five-field cron expressions and the next time one fires, matched on the
// machine's local wall-clock time (TZ and daylight saving included). One
// function serves workflows, routines and team-room time triggers.
//
// Fields: minute 0-59, hour 0-23, day of month 1-31, month 1-12, day of
// week 0-7 (0 and 7 are Sunday). Items are "*", a number, "a-b", each with
// an optional "/step", joined by ",". Unreadable pieces fall back to fixed
// values instead of failing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::workflows::scheduler {

struct CronField {
    std::vector<std::uint32_t> values;  // ascending, no repeats
    bool whole_range = false;
};

struct Cron {
    CronField minute, hour, day_of_month, month, day_of_week;
};

CronField parse_field(std::string_view text, std::uint32_t min, std::uint32_t max);
// Nothing unless the expression has exactly five fields.
std::optional<Cron> parse_cron(std::string_view expr);

// Whether a local wall-clock time matches (weekday 0 = Sunday).
bool cron_matches(const Cron& cron, int month, int day, int weekday, int hour, int minute);

// The first whole minute after the one that holds `after`, searched minute
// by minute, whose local time matches; nothing when the expression is
// malformed or nothing matches within 366 days of minutes.
std::optional<std::chrono::system_clock::time_point> next_fire(std::string_view expr,
                                                               std::chrono::system_clock::time_point after);
// next_fire as RFC 3339 UTC text ("2025-03-10T08:00:00+00:00").
std::optional<std::string> next_fire_iso(std::string_view expr, std::chrono::system_clock::time_point after);

}  // namespace pelunox::workflows::scheduler
