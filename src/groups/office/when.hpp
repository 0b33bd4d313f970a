#pragma once
// Reading the times of the office board. Due and start texts are RFC 3339
// instants, or a date or date-time without a zone taken in the machine's
// local time zone (a local time skipped or repeated at a daylight-saving
// change has no instant). Days and clock times shown are local.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::groups::office {

using Instant = std::chrono::system_clock::time_point;

// Names the local time zone as the readings below see it: the TZ variable
// and the time of the last change of /etc/localtime. Whatever remembers
// local readings starts afresh when it changes.
std::string zone_key();

// An RFC 3339 date-time with "Z" or an offset (fractions allowed).
std::optional<Instant> parse_rfc3339(std::string_view text);

// The text trimmed, as RFC 3339, "%Y-%m-%d" (local midnight),
// "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%dT%H:%M" (local).
std::optional<Instant> parse_when(std::string_view text);

// The local date ("%Y-%m-%d") of the text's instant, else its first ten
// characters.
std::string local_date_of(std::string_view text);

// Local renderings of an instant.
std::string local_date(Instant t);         // %Y-%m-%d
std::string local_clock(Instant t);        // %H:%M
std::string local_month(Instant t);        // %Y-%m
std::string local_minute_stamp(Instant t); // %Y-%m-%d %H:%M

inline std::string default_status() { return "open"; }
inline std::string default_priority() { return "normal"; }

}  // namespace pelunox::groups::office
