#pragma once
// Time and date helpers of the agent tools: strftime-style rendering in the
// machine's local time zone and the date-text recognisers of the Persian
// date conversion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jalali/date.hpp"

namespace pelunox::tools::time {

struct GregorianDate {
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
};

// Persian or Arabic-Indic digits, a Jalali month name, or a leading
// four-digit year in 1300..=1499.
bool looks_jalali(std::string_view text);
std::optional<jalali::JalaliDate> parse_jalali(std::string_view text);
// "%Y-%m-%d", "%Y/%m/%d" or "%Y.%m.%d"; only dates that exist.
std::optional<GregorianDate> parse_gregorian(std::string_view text);
// The same three shapes with any month 1..=12 and day 1..=31, the date not
// checked against the calendar.
std::optional<GregorianDate> read_gregorian_fields(std::string_view text);
bool gregorian_valid(int32_t year, uint32_t month, uint32_t day);

// Unix seconds rendered in local time with a strftime pattern; never fails.
std::string format_local(int64_t secs, std::string_view pattern);

}  // namespace pelunox::tools::time
