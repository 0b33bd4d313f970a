/*
 * Builds, shifts and queries Jalali dates on top of the day-number arithmetic in algorithm. Dates
 * given by callers are checked and may be refused, while shifts clamp and cannot fail. The private
 * constructor checks nothing, so a function that calls it directly must already hold a valid
 * triple.
 */
#include "jalali/date.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace pelunox::jalali {

using namespace algorithm;

Result<JalaliDate> JalaliDate::make(int32_t year, uint32_t month, uint32_t day)
{
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > month_length(year, month))
        return fail(InvalidJalaliDate{year, month, day});
    return JalaliDate(year, month, day);
}

Result<JalaliDate> JalaliDate::from_gregorian(int32_t year, uint32_t month, uint32_t day)
{
    if (month < 1 || month > 12 || day < 1 || day > gregorian_month_length(year, month))
        return fail(InvalidGregorianDate{year, month, day});
    const int64_t n = gregorian_to_day_number(year, month, day);
    // gregorian_month_length accepts any year, so the supported range is enforced here, before
    // g2j, which validates nothing.
    if (n < kMinDayNumber || n > kMaxDayNumber)
        return fail(InvalidGregorianDate{year, month, day});
    const Ymd j = g2j(year, month, day);
    return JalaliDate(j.year, j.month, j.day);
}

Result<JalaliDate> JalaliDate::from_day_number(int64_t day_number)
{
    if (day_number < kMinDayNumber || day_number > kMaxDayNumber)
        return fail(InvalidGregorianDate{0, 0, 0});
    return from_clamped_day_number(day_number);
}

JalaliDate JalaliDate::from_clamped_day_number(int64_t day_number)
{
    const int64_t n = std::clamp(day_number, kMinDayNumber, kMaxDayNumber);
    const Ymd g = rata_die_to_g(static_cast<int32_t>(n));
    const Ymd j = g2j(g.year, g.month, g.day);
    return JalaliDate(j.year, j.month, j.day);
}

// Expects month in 1..12 and does not check it. Outside the range month and day are dropped: a
// year past kMaxYear gives the last day of kMaxYear.
JalaliDate JalaliDate::clamped(int64_t year, uint32_t month, uint32_t day)
{
    if (year < kMinYear)
        return JalaliDate(kMinYear, 1, 1);
    if (year > kMaxYear)
        return JalaliDate(kMaxYear, 12, month_length(kMaxYear, 12));
    const auto y = static_cast<int32_t>(year);
    return JalaliDate(y, month, std::min(day, month_length(y, month)));
}

JalaliDate JalaliDate::add_days(int32_t n) const
{
    return from_clamped_day_number(int64_t{day_number()} + n);
}

JalaliDate JalaliDate::add_months(int32_t n) const
{
    // Counting months from year 0 lets one floor division serve both directions, negative years
    // included. For 1403/01/31 minus one month, t is 16835, which gives year 1402 and month 11 + 1
    // = 12, and clamped cuts the day to 29.
    const int64_t t = 12 * int64_t{year_} + (month_ - 1) + n;
    const int64_t year = floor_div(t, 12);
    const auto month = static_cast<uint32_t>(floor_mod(t, 12)) + 1;
    return clamped(year, month, day_);
}

JalaliDate JalaliDate::add_years(int32_t n) const
{
    return clamped(int64_t{year_} + n, month_, day_);
}

Result<JalaliDate> JalaliDate::with_year(int32_t year) const
{
    return make(year, month_, std::min(day_, month_length(year, month_)));
}

Result<JalaliDate> JalaliDate::with_month(uint32_t month) const
{
    // month_length is 0 for a bad month, which would turn the day in the error into 0; checking
    // first reports the real day.
    if (month < 1 || month > 12)
        return fail(InvalidJalaliDate{year_, month, day_});
    return make(year_, month, std::min(day_, month_length(year_, month)));
}

Result<JalaliDate> JalaliDate::with_day(uint32_t day) const { return make(year_, month_, day); }

int32_t JalaliDate::days_until(const JalaliDate& other) const
{
    return other.day_number() - day_number();
}

uint32_t JalaliDate::weekday() const { return weekday_of(day_number()); }

uint32_t JalaliDate::week_of_year() const
{
    const uint32_t first = weekday_of(j_to_abs(year_, 1, 1));
    // Adding the weekday of 1 Farvardin aligns the weeks to Saturday. In 1403 it is a Wednesday
    // (4), so day 3 gives (2 + 4) / 7 + 1 = 1 and day 4, a Saturday, gives 2.
    return ((ordinal() - 1) + first) / 7 + 1;
}

Season JalaliDate::season() const
{
    if (month_ < 1 || month_ > 12)
        detail::broken_invariant("month is validated 1..=12");
    return static_cast<Season>((month_ - 1) / 3);
}

JalaliDate JalaliDate::first_day_of_season() const
{
    // Season values count from 0: month 7 gives 2, so its season runs from month 7 to month 9.
    return JalaliDate(year_, static_cast<uint32_t>(season()) * 3 + 1, 1);
}

JalaliDate JalaliDate::last_day_of_season() const
{
    const uint32_t month = static_cast<uint32_t>(season()) * 3 + 3;
    return JalaliDate(year_, month, month_length(year_, month));
}

JalaliDate JalaliDate::last_day_of_month() const
{
    return JalaliDate(year_, month_, month_length(year_, month_));
}

uint32_t JalaliDate::days_in_this_month() const { return month_length(year_, month_); }

std::string JalaliDate::to_string() const
{
    return fmt::format("{:04}/{:02}/{:02}", year_, month_, day_);
}

std::ostream& operator<<(std::ostream& os, const JalaliDate& d) { return os << d.to_string(); }

}  // namespace pelunox::jalali
