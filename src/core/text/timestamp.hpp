#pragma once
// Time stamps as text: RFC 3339 (the stores', logs' and APIs' form,
// "2026-12-01T10:00:00.123+00:00") read and written, and the HTTP date
// (RFC 1123, "Tue, 01 Dec 2026 10:00:00 GMT") read and written. Every reader and
// writer of these forms goes through here.
//
//   auto t = timestamp::parse_rfc3339("2026-12-01T12:00:00+02:00");
//   t->seconds == 1796119200 (10:00 UTC), t->nanos == 0
//   timestamp::format_rfc3339(*t) == "2026-12-01T10:00:00+00:00"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::timestamp {

// A moment in UTC: whole seconds since 1970-01-01 and the nanoseconds of
// the second. Reaches the year 9999, past the system clock's 2262.
struct UtcStamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    static UtcStamp of(std::chrono::system_clock::time_point t);
    // The system clock's time point; saturated at its ends.
    std::chrono::system_clock::time_point time_point() const;
    bool operator==(const UtcStamp&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", the "T" also "t" or a
// space and the "Z" also "z", as RFC 3339 allows; a date that does not
// exist (February 30), an hour over 23 or anything after the offset is
// refused. A leap second (":60") reads as the next second. Fraction digits
// past nine are read and dropped.
std::optional<UtcStamp> parse_rfc3339(std::string_view text);

enum class Fraction {
    shortest,  // 3, 6 or 9 digits, none when the second is whole
    millis,    // always 3 digits
    none,      // whole seconds
};
enum class Offset {
    numeric,  // "+00:00"
    zulu,     // "Z"
};

// UTC always. Years past 9999 are written as 9999-12-31T23:59:59.
std::string format_rfc3339(UtcStamp t, Fraction fraction = Fraction::shortest, Offset offset = Offset::numeric);
std::string format_rfc3339(std::chrono::system_clock::time_point t, Fraction fraction = Fraction::shortest,
                           Offset offset = Offset::numeric);

// "Tue, 01 Dec 2026 10:00:00 GMT": the second's HTTP date.
std::string format_http_date(std::int64_t seconds);

// Seconds since 1970 of an HTTP or mail date: "Tue, 01 Dec 2026 10:00:00
// GMT", the weekday left out or spelt whole, a numeric zone ("+0200"), the
// American zones and two-digit years of RFC 2822, seconds left out. A date
// that does not exist or anything after the zone is refused.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace pelunox::timestamp
