#pragma once
// JalaliDate: a validated date of the Jalali (Solar Hijri) calendar, with
// conversion to and from Gregorian dates, Unix time and the standard
// calendar types, shifting, week and season queries and text parsing.
//
// Every date lies within the supported years algorithm::kMinYear ..=
// algorithm::kMaxYear: constructors refuse dates outside them, and shifts
// that would leave them stop at the first or last supported day.

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "jalali/algorithm.hpp"
#include "jalali/error.hpp"

namespace pelunox::jalali {

enum class Season { Spring, Summer, Autumn, Winter };

class JalaliDate {
public:
    // The date, or InvalidJalaliDate unless month is 1..=12 and day lies
    // within the month (and the year is supported).
    static Result<JalaliDate> make(int32_t year, uint32_t month, uint32_t day);
    // Validates the Gregorian date (InvalidGregorianDate) and converts it.
    static Result<JalaliDate> from_gregorian(int32_t year, uint32_t month, uint32_t day);
    // From a day number (day 1 = 0001-01-01); none outside the supported range.
    static Result<JalaliDate> from_day_number(int64_t day_number);

    // The standard library's calendar date.
    static Result<JalaliDate> from_naive_date(std::chrono::year_month_day date);
    // InvalidGregorianDate when the Gregorian year does not fit the standard
    // type (beyond year 32767).
    Result<std::chrono::year_month_day> to_naive_date() const;

    // Seconds of 00:00:00 UTC of the date.
    int64_t to_unix_timestamp() const;
    // The UTC date of a Unix time; InvalidGregorianDate 0/0/0 when the day
    // lies outside the supported range.
    static Result<JalaliDate> from_unix_timestamp(int64_t seconds);
    // Today's date in UTC.
    static JalaliDate today();

    // "y/m/d" with "/" or else "-" as the separator (digits of any script).
    static Result<JalaliDate> from_str(std::string_view text);
    // Three parts split at `separator`, each trimmed of white space.
    static Result<JalaliDate> parse(std::string_view text, char32_t separator);
    // By percent pattern (see format.hpp).
    static Result<JalaliDate> parse_format(std::string_view text, std::string_view pattern);
    std::string format(std::string_view pattern) const;

    int32_t year() const { return year_; }
    uint32_t month() const { return month_; }
    uint32_t day() const { return day_; }

    algorithm::Ymd to_gregorian() const { return algorithm::j2g(year_, month_, day_); }
    int32_t day_number() const { return algorithm::j_to_abs(year_, month_, day_); }

    JalaliDate add_days(int32_t n) const;
    // The day is clamped to the length of the new month.
    JalaliDate add_months(int32_t n) const;
    JalaliDate add_years(int32_t n) const;
    Result<JalaliDate> with_year(int32_t year) const;
    Result<JalaliDate> with_month(uint32_t month) const;
    Result<JalaliDate> with_day(uint32_t day) const;

    // Day number of `other` minus this one's.
    int32_t days_until(const JalaliDate& other) const;
    // 0 = Saturday ... 6 = Friday.
    uint32_t weekday() const;
    // Week 1 holds 1 Farvardin; weeks start on Saturday.
    uint32_t week_of_year() const;
    uint32_t ordinal() const { return algorithm::ordinal(month_, day_); }
    Season season() const;
    JalaliDate first_day_of_season() const;
    JalaliDate last_day_of_season() const;
    JalaliDate last_day_of_month() const;
    uint32_t days_in_this_month() const;

    // 1403/09/05; the year has at least four characters, sign included.
    std::string to_string() const;

    friend auto operator<=>(const JalaliDate&, const JalaliDate&) = default;

private:
    JalaliDate(int32_t y, uint32_t m, uint32_t d) : year_(y), month_(m), day_(d) {}
    // The date of a day number clamped into the supported range.
    static JalaliDate from_clamped_day_number(int64_t day_number);
    // Year and month of a shift, clamped into the supported range.
    static JalaliDate clamped(int64_t year, uint32_t month, uint32_t day);

    int32_t year_;
    uint32_t month_;
    uint32_t day_;
};

std::ostream& operator<<(std::ostream& os, const JalaliDate& d);

namespace parse {
// InvalidJalaliInput holding a copy of the text.
Error invalid(std::string_view text);
}  // namespace parse

}  // namespace pelunox::jalali
