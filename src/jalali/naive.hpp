#pragma once
// Zone-less Gregorian date-times, as the calendar conversions exchange them
// with the rest of the program (a clock reading in some unnamed zone).

#include <chrono>
#include <cstdint>

namespace pelunox::jalali {

struct NaiveDateTime {
    std::chrono::year_month_day date;
    // Seconds since midnight, 0..86399.
    uint32_t seconds_of_day = 0;
    // Fraction of the second in nanoseconds, 0..999,999,999. A leap second is
    // carried as second 59 with a fraction of 1,000,000,000 or more.
    uint32_t nanosecond = 0;

    // From the standard library's local time (no leap seconds there).
    static NaiveDateTime from_local_time(std::chrono::local_time<std::chrono::nanoseconds> t);
    // From hour, minute and second fields.
    static NaiveDateTime from_fields(std::chrono::year_month_day date, uint32_t hour,
                                     uint32_t minute, uint32_t second, uint32_t nanosecond = 0);

    friend bool operator==(const NaiveDateTime&, const NaiveDateTime&) = default;
};

}  // namespace pelunox::jalali
