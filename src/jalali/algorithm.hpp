#pragma once
// Day-number arithmetic of the Jalali (Solar Hijri) and proleptic Gregorian
// calendars. Day 1 is 1 January of Gregorian year 1; the Jalali leap years
// follow the 33-year arithmetic cycle.
//
// The four conversion functions take plain integers and do not validate
// them: for valid dates inside the supported range they are exact. Any other
// input gives some triple without undefined behaviour (everything is
// computed in 64 bits).

#include <array>
#include <compare>
#include <cstdint>

namespace pelunox::jalali::algorithm {

// A calendar triple, Jalali or Gregorian by context.
struct Ymd {
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    friend constexpr auto operator<=>(const Ymd&, const Ymd&) = default;
};

// Days before Gregorian month m in a common year (entry m - 1).
inline constexpr std::array<int64_t, 13> kCumulativeDays{0,   31,  59,  90,  120, 151, 181,
                                                         212, 243, 273, 304, 334, 365};

// Supported Jalali years: every date of these years converts exactly, and so
// does every Gregorian date from 1 January of year 1 up to the end of Jalali
// year kMaxYear (March of Gregorian year 5,000,000).
inline constexpr int32_t kMinYear = -621;
inline constexpr int32_t kMaxYear = 4'999'379;

// Day number of 1 January 1970.
inline constexpr int64_t kUnixEpochDay = 719163;

// Division rounding toward negative infinity, and its remainder (0..b-1).
constexpr int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b)
{
    // From the remainder, not a - b * floor_div(a, b): that product leaves
    // the 64-bit range for values of `a` near its ends.
    int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

constexpr bool is_gregorian_leap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr uint32_t gregorian_month_length(int64_t year, uint32_t month)
{
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_gregorian_leap(year) ? 29 : 28;
    default: return 0;
    }
}

// True when the Jalali year has 366 days: (year + 1595) mod 33 is one of
// 0, 4, 8, ..., 28.
constexpr bool is_leap_year(int64_t year)
{
    const int64_t r = floor_mod(year + 1595, 33);
    return r % 4 == 0 && r != 32;
}

// Length of a Jalali month; 0 for a month outside 1..=12.
constexpr uint32_t month_length(int64_t year, uint32_t month)
{
    if (month >= 1 && month <= 6)
        return 31;
    if (month >= 7 && month <= 11)
        return 30;
    if (month == 12)
        return is_leap_year(year) ? 30 : 29;
    return 0;
}

// Day of the Jalali year, 1-based.
constexpr uint32_t ordinal(uint32_t month, uint32_t day)
{
    return month <= 6 ? (month - 1) * 31 + day : 186 + (month - 7) * 30 + day;
}

// Gregorian (year, month, day) to Jalali.
constexpr Ymd g2j(int32_t gy, uint32_t gm, uint32_t gd)
{
    const uint32_t m = (gm >= 1 && gm <= 12) ? gm : 1;
    const int64_t gy2 = gm > 2 ? int64_t{gy} + 1 : int64_t{gy};
    int64_t days = 355666 + 365 * int64_t{gy} + (gy2 + 3) / 4 - (gy2 + 99) / 100 +
                   (gy2 + 399) / 400 + int64_t{gd} + kCumulativeDays[m - 1];
    int64_t jy = -1595 + 33 * (days / 12053);
    days %= 12053;
    jy += 4 * (days / 1461);
    days %= 1461;
    if (days > 365) {
        jy += (days - 1) / 365;
        days = (days - 1) % 365;
    }
    int64_t jm = 0;
    int64_t jd = 0;
    if (days < 186) {
        jm = 1 + days / 31;
        jd = 1 + days % 31;
    } else {
        jm = 7 + (days - 186) / 30;
        jd = 1 + (days - 186) % 30;
    }
    return {static_cast<int32_t>(jy), static_cast<uint32_t>(jm), static_cast<uint32_t>(jd)};
}

// Jalali (year, month, day) to Gregorian.
constexpr Ymd j2g(int32_t jy, uint32_t jm, uint32_t jd)
{
    const int64_t y = int64_t{jy} + 1595;
    const int64_t before_month = jm < 7 ? (int64_t{jm} - 1) * 31 : (int64_t{jm} - 7) * 30 + 186;
    int64_t days = -355668 + 365 * y + 8 * (y / 33) + ((y % 33) + 3) / 4 + int64_t{jd} + before_month;
    int64_t gy = 400 * (days / 146097);
    days %= 146097;
    if (days > 36524) {
        days -= 1;
        gy += 100 * (days / 36524);
        days %= 36524;
        if (days >= 365)
            days += 1;
    }
    gy += 4 * (days / 1461);
    days %= 1461;
    if (days > 365) {
        gy += (days - 1) / 365;
        days = (days - 1) % 365;
    }
    int64_t gd = days + 1;
    uint32_t gm = 1;
    for (; gm < 12; ++gm) {
        const int64_t len = gregorian_month_length(gy, gm);
        if (gd <= len)
            break;
        gd -= len;
    }
    return {static_cast<int32_t>(gy), gm, static_cast<uint32_t>(gd)};
}

// Day number of a Gregorian date (floor arithmetic, exact for any year).
constexpr int64_t gregorian_to_day_number(int64_t gy, uint32_t gm, uint32_t gd)
{
    const uint32_t m = (gm >= 1 && gm <= 12) ? gm : 1;
    const int64_t y = gy - 1;
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) +
           kCumulativeDays[m - 1] + ((gm > 2 && is_gregorian_leap(gy)) ? 1 : 0) + int64_t{gd};
}

// Day number of a Jalali date.
constexpr int32_t j_to_abs(int32_t jy, uint32_t jm, uint32_t jd)
{
    const Ymd g = j2g(jy, jm, jd);
    return static_cast<int32_t>(gregorian_to_day_number(g.year, g.month, g.day));
}

// Gregorian date of a day number.
constexpr Ymd rata_die_to_g(int32_t n)
{
    const int64_t m = int64_t{n} - 1;
    const int64_t q400 = floor_div(m, 146097);
    const int64_t r = m - 146097 * q400;
    const int64_t q100 = r / 36524;
    const int64_t r2 = r - 36524 * q100;
    const int64_t q4 = r2 / 1461;
    const int64_t r3 = r2 % 1461;
    const int64_t q1 = r3 / 365;
    int64_t year = 400 * q400 + 100 * q100 + 4 * q4 + q1;
    if (q100 == 4 || q1 == 4)
        return {static_cast<int32_t>(year), 12, 31};
    year += 1;
    int64_t day = r3 % 365 + 1;
    uint32_t month = 1;
    for (; month < 12; ++month) {
        const int64_t len = gregorian_month_length(year, month);
        if (day <= len)
            break;
        day -= len;
    }
    return {static_cast<int32_t>(year), month, static_cast<uint32_t>(day)};
}

// Weekday of a day number: 0 = Saturday ... 6 = Friday.
constexpr uint32_t weekday_of(int64_t day_number)
{
    return static_cast<uint32_t>(floor_mod(day_number + 1, 7));
}

// First and last supported day numbers (1 Farvardin of kMinYear, the last day
// of kMaxYear).
inline constexpr int64_t kMinDayNumber = j_to_abs(kMinYear, 1, 1);
inline constexpr int64_t kMaxDayNumber = j_to_abs(kMaxYear, 12, month_length(kMaxYear, 12));

static_assert(j_to_abs(1348, 10, 11) == kUnixEpochDay);
static_assert(kMaxDayNumber < INT32_MAX);
static_assert(j2g(kMaxYear, 12, month_length(kMaxYear, 12)).year == 5'000'000);
static_assert(g2j(1, 1, 1).year == kMinYear);


}  // namespace pelunox::jalali::algorithm
