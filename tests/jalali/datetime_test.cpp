/*
 * Checks date-times built from fields, Unix seconds and naive date-times, then the shifts and
 * differences computed from them. Results that can fail go through shown(), so one string
 * comparison covers both the value and the exact error text. DT() builds inputs known to be valid
 * and records a test failure if one is not. Expected values are fixed, apart from a lower bound on
 * the current time.
 */
#include <gtest/gtest.h>

#include <climits>

#include "helpers.hpp"

using namespace pelunox::jalali;
using jalali_test::D;
using jalali_test::DT;
using jalali_test::shown;

// The last case has both a bad date and a bad hour: 1402 is a common year, so 30 Esfand does not
// exist, and the error must name the date, not hour 25.
TEST(JalaliDateTime, ValidatesTheDateBeforeTheTime)
{
    const struct {
        int32_t y;
        uint32_t mo, d, h, mi, s;
        const char* expected;
    } cases[] = {
        {1403, 1, 1, 5, 6, 7, "1403/01/01 05:06:07"},
        {1403, 12, 30, 23, 59, 59, "1403/12/30 23:59:59"},
        {1403, 12, 30, 24, 0, 0, "error: invalid time 24:00:00"},
        {1403, 12, 30, 0, 60, 0, "error: invalid time 00:60:00"},
        {1403, 12, 30, 0, 0, 60, "error: invalid time 00:00:60"},
        {1402, 12, 30, 25, 0, 0, "error: invalid Jalali date 1402/12/30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(JalaliDateTime::make(c.y, c.mo, c.d, c.h, c.mi, c.s)), c.expected);

    // Nanoseconds run from 0 to 999'999'999. One more is refused, and the error shows just the
    // hour, minute and second, which look valid by themselves.
    EXPECT_EQ(shown(JalaliDateTime::with_nanos(1403, 1, 1, 1, 2, 3, 1'000'000'000)),
              "error: invalid time 01:02:03");
    auto ok = JalaliDateTime::with_nanos(1403, 1, 1, 1, 2, 3, 999'999'999);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->nanosecond(), 999'999'999u);
}

TEST(JalaliDateTime, UnixTimeAndSecondArithmetic)
{
    EXPECT_EQ(shown(JalaliDateTime::from_unix_timestamp(0)), "1348/10/11 00:00:00");
    // Negative times must round down to the previous day: -1 is day -1 plus second 86399, which is
    // 23:59:59. Truncating division would give day 0 and a negative second.
    EXPECT_EQ(shown(JalaliDateTime::from_unix_timestamp(-1)), "1348/10/10 23:59:59");
    // 1734253507 is 20072 days of 86400 seconds plus 32707 seconds, and 32707 is 9 h 5 min 7 s.
    EXPECT_EQ(shown(JalaliDateTime::from_unix_timestamp(1734253507)), "1403/09/25 09:05:07");
    // A day too far out to have a date comes back as an error with zeroed fields, whereas
    // add_seconds below clamps to the supported range.
    EXPECT_EQ(shown(JalaliDateTime::from_unix_timestamp(INT64_MIN)),
              "error: invalid Gregorian date 0/0/0");
    // The second of the day of the lowest Unix time, without leaving the
    // 64-bit range on the way (a constant expression refuses an overflow).
    static_assert(algorithm::floor_mod(INT64_MIN, 86400) == 30592);
    // The result takes the sign of the divisor: 7 = (-3) * (-3) + (-2), so floor_mod(7, -3) is -2,
    // where the % operator gives 1.
    static_assert(algorithm::floor_mod(-1, 86400) == 86399 && algorithm::floor_mod(7, -3) == -2);
    EXPECT_EQ(DT(1403, 9, 25, 9, 5, 7).to_unix_timestamp(), 1734253507);

    auto last = JalaliDateTime::with_nanos(1403, 12, 30, 23, 59, 59, 123);
    ASSERT_TRUE(last);
    // 1403 is a leap year, so one second after 30 Esfand 23:59:59 carries through minute, hour,
    // day, month and year. The 123 nanoseconds are untouched by the shift.
    const JalaliDateTime next = last->add_seconds(1);
    EXPECT_EQ(next.to_string(), "1404/01/01 00:00:00");
    EXPECT_EQ(next.nanosecond(), 123u);
    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).add_seconds(-1).to_string(), "1402/12/29 23:59:59");
    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).add_seconds(86400LL * 366).to_string(),
              "1404/01/01 00:00:00");
    // Far shifts stop at the first or last second of the supported years.
    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).add_seconds(INT64_MAX).to_string(),
              "4999379/12/29 23:59:59");
    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).add_seconds(INT64_MIN).to_string(), "-621/01/01 00:00:00");

    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).seconds_until(DT(1403, 1, 2, 0, 0, 1)), 86401);
    EXPECT_EQ(DT(1403, 1, 1, 0, 0, 0).days_until(DT(1403, 1, 2, 0, 0, 1)), 1);
    // days_until compares the dates and ignores the time of day: these two are one second apart,
    // yet the answer is 1.
    EXPECT_EQ(DT(1403, 1, 1, 23, 59, 59).days_until(DT(1403, 1, 2, 0, 0, 0)), 1);
    EXPECT_GE(JalaliDateTime::now().date(), D(1403, 1, 1));
}

TEST(JalaliDateTime, DateShiftsKeepTheTimeOfDay)
{
    const JalaliDateTime t = DT(1403, 6, 31, 10, 20, 30);
    // Month 6 has 31 days and month 7 has 30, so adding a month clamps the day to 30. Adding one
    // day instead rolls over to the first of month 7.
    EXPECT_EQ(t.add_months(1).to_string(), "1403/07/30 10:20:30");
    EXPECT_EQ(t.add_days(1).to_string(), "1403/07/01 10:20:30");
    EXPECT_EQ(DT(1403, 12, 30, 1, 2, 3).add_years(1).to_string(), "1404/12/29 01:02:03");
    EXPECT_EQ(t.weekday(), t.date().weekday());
    EXPECT_EQ(t.season(), Season::Summer);
    EXPECT_LT(DT(1403, 1, 1, 0, 0, 1), DT(1403, 1, 1, 0, 0, 2));
}

TEST(JalaliDateTime, NaiveDateTimeConversions)
{
    using namespace std::chrono;
    // The type needs its full name here because the variable day is already in scope inside its
    // own initialiser and hides std::chrono::day.
    const year_month_day day{year{2024}, month{12}, std::chrono::day{15}};
    auto dt = JalaliDateTime::from_naive_datetime(NaiveDateTime::from_fields(day, 9, 5, 7, 42));
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->to_string(), "1403/09/25 09:05:07");
    EXPECT_EQ(dt->nanosecond(), 42u);
    auto back = dt->to_naive_datetime();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, NaiveDateTime::from_fields(day, 9, 5, 7, 42));

    // A leap second (a fraction of a second or more on 23:59:59) is refused.
    EXPECT_EQ(shown(JalaliDateTime::from_naive_datetime(
                  NaiveDateTime::from_fields(day, 23, 59, 59, 1'000'000'000))),
              "error: invalid time 23:59:59");
    // The second member counts seconds of the day, so 86400 is one past the last valid value and
    // reads as 24:00:00.
    EXPECT_EQ(shown(JalaliDateTime::from_naive_datetime(NaiveDateTime{day, 86400, 0})),
              "error: invalid time 24:00:00");
    // An invalid calendar date reports the Gregorian fields, before the time.
    EXPECT_EQ(shown(JalaliDateTime::from_naive_datetime(
                  NaiveDateTime{year{2023} / February / 29, 90000, 0})),
              "error: invalid Gregorian date 2023/2/29");

    const auto local = local_days{day} + hours{9} + minutes{5} + seconds{7} + nanoseconds{5};
    EXPECT_EQ(NaiveDateTime::from_local_time(local), NaiveDateTime::from_fields(day, 9, 5, 7, 5));
}
