#pragma once
// JalaliDateTime: a Jalali date with a time of day and no time zone. Its
// Unix conversions read the fields as UTC.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "jalali/date.hpp"
#include "jalali/naive.hpp"

namespace pelunox::jalali::datetime {

class JalaliDateTime {
public:
    // The date is validated first (InvalidJalaliDate), then the time
    // (InvalidTime unless hour < 24, minute < 60 and second < 60).
    static Result<JalaliDateTime> make(int32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                       uint32_t minute, uint32_t second);
    // As make; a nanosecond of 1,000,000,000 or more is InvalidTime too.
    static Result<JalaliDateTime> with_nanos(int32_t year, uint32_t month, uint32_t day,
                                             uint32_t hour, uint32_t minute, uint32_t second,
                                             uint32_t nanosecond);

    // Now in UTC, nanosecond 0.
    static JalaliDateTime now();
    static Result<JalaliDateTime> from_unix_timestamp(int64_t seconds);
    int64_t to_unix_timestamp() const;

    // Refuses a leap second (InvalidTime).
    static Result<JalaliDateTime> from_naive_datetime(const NaiveDateTime& dt);
    // InvalidGregorianDate when the year does not fit the standard types.
    Result<NaiveDateTime> to_naive_datetime() const;

    static Result<JalaliDateTime> parse_format(std::string_view text, std::string_view pattern);
    std::string format(std::string_view pattern) const;

    const JalaliDate& date() const { return date_; }
    int32_t year() const { return date_.year(); }
    uint32_t month() const { return date_.month(); }
    uint32_t day() const { return date_.day(); }
    uint32_t hour() const { return hour_; }
    uint32_t minute() const { return minute_; }
    uint32_t second() const { return second_; }
    uint32_t nanosecond() const { return nanosecond_; }

    // Moves the clock; the nanosecond stays. Results beyond the supported
    // years stop at their first or last second.
    JalaliDateTime add_seconds(int64_t n) const;
    // The date part moves as JalaliDate's; the time of day stays.
    JalaliDateTime add_days(int32_t n) const;
    JalaliDateTime add_months(int32_t n) const;
    JalaliDateTime add_years(int32_t n) const;

    // Seconds from this to `other` (nanoseconds ignored).
    int64_t seconds_until(const JalaliDateTime& other) const;
    // Days between the date parts.
    int32_t days_until(const JalaliDateTime& other) const;

    uint32_t weekday() const { return date_.weekday(); }
    uint32_t week_of_year() const { return date_.week_of_year(); }
    Season season() const { return date_.season(); }

    // 1403/01/01 05:06:07 (the nanosecond is not shown).
    std::string to_string() const;

    friend auto operator<=>(const JalaliDateTime&, const JalaliDateTime&) = default;

private:
    JalaliDateTime(JalaliDate date, uint32_t h, uint32_t m, uint32_t s, uint32_t ns)
        : date_(date), hour_(h), minute_(m), second_(s), nanosecond_(ns)
    {
    }
    JalaliDateTime with_date(JalaliDate date) const
    {
        return JalaliDateTime(date, hour_, minute_, second_, nanosecond_);
    }

    JalaliDate date_;
    uint32_t hour_;
    uint32_t minute_;
    uint32_t second_;
    uint32_t nanosecond_;
};

std::ostream& operator<<(std::ostream& os, const JalaliDateTime& dt);

}  // namespace pelunox::jalali::datetime

namespace pelunox::jalali {
using datetime::JalaliDateTime;
}
