/*
 * Holds the Jalali date library to fixed expectations: conversion to and from Gregorian, leap
 * years, range limits, shifts, parsing, Unix time, digits and error texts. Most tests are tables
 * whose rows go through one loop, with the row's input in the failure message. Where a call may
 * fail, shown() turns the result into either the date or "error: " and the message, so good and
 * bad rows can share a table. The tests share no state, and only the check of today() depends on
 * the clock.
 */
#include <gtest/gtest.h>

#include <climits>

#include "helpers.hpp"
#include "jalali/digits.hpp"

using namespace pelunox::jalali;
using jalali_test::D;
using jalali_test::shown;

TEST(JalaliDate, ConvertsKnownGregorianDatesBothWays)
{
    struct Case {
        int32_t gy;
        uint32_t gm, gd;
        const char* jalali;
    };
    // 1403 is a leap year, so 2025-03-20 is still 1403/12/30 and 1404 starts a day later. Years
    // are counted through zero: 622 maps to 1, so the Jalali year that began in March of Gregorian
    // year 0 is -621, and 0001-01-01 falls in its tenth month.
    const Case cases[] = {
        {2024, 3, 20, "1403/01/01"}, {2025, 3, 20, "1403/12/30"}, {2025, 3, 21, "1404/01/01"},
        {1970, 1, 1, "1348/10/11"},  {2024, 12, 15, "1403/09/25"}, {2024, 3, 24, "1403/01/05"},
        {622, 3, 21, "0001/01/01"},  {1, 1, 1, "-621/10/11"},      {2000, 2, 29, "1378/12/10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jalali);
        auto j = JalaliDate::from_gregorian(c.gy, c.gm, c.gd);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->to_string(), c.jalali);
        EXPECT_EQ(j->to_gregorian(), (algorithm::Ymd{c.gy, c.gm, c.gd}));
        // Reading the printed text back ties from_str to to_string, the minus sign of a negative
        // year included.
        auto back = JalaliDate::from_str(c.jalali);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *j);
    }
}

TEST(JalaliDate, EveryGregorianDateOfYears1To9999RoundTrips)
{
    auto prev = JalaliDate::from_gregorian(1, 1, 1);
    ASSERT_TRUE(prev);
    int64_t checked = 0;
    for (int32_t y = 1; y <= 9999; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) {
            for (uint32_t d = 1; d <= algorithm::gregorian_month_length(y, m); ++d) {
                auto j = JalaliDate::from_gregorian(y, m, d);
                // One plain condition instead of several EXPECTs, so the first wrong day ends the
                // test rather than flooding the output. On the first pass prev already equals j,
                // zero days apart, hence the checked > 0 guards.
                if (!j || j->to_gregorian() != algorithm::Ymd{y, m, d} ||
                    (checked > 0 && prev->days_until(*j) != 1) ||
                    (checked > 0 && *j != prev->add_days(1))) {
                    FAIL() << y << "-" << m << "-" << d;
                }
                prev = j;
                ++checked;
            }
        }
    }
    // 9999 * 365 = 3649635 days, plus 2499 - 99 + 24 = 2424 leap days, makes 3652059. The count
    // shows that the loops skipped nothing.
    EXPECT_EQ(checked, 3652059);
}

TEST(JalaliDate, LeapYearsFollowThe33YearCycle)
{
    for (int32_t y : {1395, 1399, 1403, 1408})
        EXPECT_TRUE(algorithm::is_leap_year(y)) << y;
    // 1407 is the telling row: leap years mostly come four years apart, but 1403 is followed by
    // 1408, so a plain every-fourth-year rule would fail here.
    for (int32_t y : {1400, 1401, 1402, 1404, 1405, 1406, 1407})
        EXPECT_FALSE(algorithm::is_leap_year(y)) << y;
    // Eight leap years in every 33.
    for (int32_t start : {-621, 0, 1300, 4'000'000}) {
        // Any 33 consecutive years hold one whole cycle, wherever they start. The window from -621
        // covers negative years, where the C++ remainder is not positive and a careless formula
        // would miscount.
        int leaps = 0;
        for (int32_t y = start; y < start + 33; ++y)
            leaps += algorithm::is_leap_year(y);
        EXPECT_EQ(leaps, 8) << start;
    }
    EXPECT_TRUE(JalaliDate::make(1403, 12, 30));
    auto bad = JalaliDate::make(1402, 12, 30);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "invalid Jalali date 1402/12/30");
    EXPECT_EQ(bad.error(), Error(InvalidJalaliDate{1402, 12, 30}));
}

TEST(JalaliDate, RefusesInvalidFieldsAndYearsOutsideTheSupportedRange)
{
    // Each row breaks one rule. Month 7 has 30 days, 1404 is not a leap year, and the day before
    // kMinYear is a real calendar day refused only for its year. The INT32 rows catch arithmetic
    // done on the year before its range is checked.
    const struct {
        int32_t y;
        uint32_t m, d;
    } bad[] = {{1403, 0, 1},  {1403, 13, 1}, {1403, 1, 0},          {1403, 1, 32},
               {1403, 7, 31}, {1404, 12, 30}, {algorithm::kMinYear - 1, 12, 29},
               {algorithm::kMaxYear + 1, 1, 1}, {INT32_MAX, 1, 1},  {INT32_MIN, 1, 1}};
    for (const auto& b : bad) {
        auto r = JalaliDate::make(b.y, b.m, b.d);
        ASSERT_FALSE(r) << b.y << "/" << b.m << "/" << b.d;
        EXPECT_EQ(r.error(), Error(InvalidJalaliDate{b.y, b.m, b.d}));
    }
    EXPECT_TRUE(JalaliDate::make(algorithm::kMinYear, 1, 1));
    // Day 29 is the last one here because kMaxYear is a common year.
    EXPECT_TRUE(JalaliDate::make(algorithm::kMaxYear, 12, 29));

    // 1900 is divisible by 100 but not by 400, so it has no February 29, while 2000 below has one.
    // The last two rows are ordinary days in unsupported years.
    const struct {
        int32_t y;
        uint32_t m, d;
    } bad_g[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
                 {2024, 0, 1},  {2024, 1, 0},  {-5, 1, 1},    {5'000'001, 1, 1}};
    for (const auto& b : bad_g) {
        auto r = JalaliDate::from_gregorian(b.y, b.m, b.d);
        ASSERT_FALSE(r) << b.y << "-" << b.m << "-" << b.d;
        EXPECT_EQ(r.error(), Error(InvalidGregorianDate{b.y, b.m, b.d}));
    }
    EXPECT_TRUE(JalaliDate::from_gregorian(2000, 2, 29));
    EXPECT_TRUE(JalaliDate::from_gregorian(2024, 2, 29));
    // The last supported day and the one after it.
    EXPECT_EQ(shown(JalaliDate::from_gregorian(5'000'000, 3, 6)), "4999379/12/29");
    // This day would be 4999380/01/01, the first day of the year after kMaxYear.
    EXPECT_FALSE(JalaliDate::from_gregorian(5'000'000, 3, 7));
    // A huge year from text is an error, not an overflow.
    EXPECT_EQ(shown(JalaliDate::from_str("2147483000/01/01")),
              "error: invalid Jalali date 2147483000/1/1");
}

TEST(JalaliDate, WeekdaysWeeksAndSeasons)
{
    // Weekdays count from Saturday as 0, which makes Sunday 1 and Wednesday 4.
    EXPECT_EQ(D(1403, 9, 25).weekday(), 1u);  // Sunday
    EXPECT_EQ(D(1403, 1, 1).weekday(), 4u);   // Wednesday
    // Weeks turn over on Saturday, not every seven days from new year. 1403/01/01 is a Wednesday,
    // so 01/03 is the Friday that closes week 1 and 01/04 opens week 2.
    EXPECT_EQ(D(1403, 1, 3).week_of_year(), 1u);
    EXPECT_EQ(D(1403, 1, 4).week_of_year(), 2u);
    EXPECT_EQ(D(1403, 12, 30).week_of_year(), 53u);
    EXPECT_EQ(D(1348, 10, 11).weekday(), 5u);  // 1970-01-01 was a Thursday
    EXPECT_EQ(D(-621, 10, 11).weekday(), 2u);  // 0001-01-01 was a Monday

    const struct {
        uint32_t month;
        Season season;
        const char* first;
        const char* last;
    } seasons[] = {{2, Season::Spring, "1403/01/01", "1403/03/31"},
                   {6, Season::Summer, "1403/04/01", "1403/06/31"},
                   {7, Season::Autumn, "1403/07/01", "1403/09/30"},
                   {12, Season::Winter, "1403/10/01", "1403/12/30"}};
    for (const auto& s : seasons) {
        const JalaliDate d = D(1403, s.month, 5);
        EXPECT_EQ(d.season(), s.season);
        EXPECT_EQ(d.first_day_of_season().to_string(), s.first);
        EXPECT_EQ(d.last_day_of_season().to_string(), s.last);
    }
    // Winter ends on day 29 or 30 depending on the leap year; the table above covers 1403, this
    // line the common year 1402.
    EXPECT_EQ(D(1402, 11, 5).last_day_of_season().to_string(), "1402/12/29");
    EXPECT_EQ(D(1403, 12, 3).last_day_of_month().to_string(), "1403/12/30");
    EXPECT_EQ(D(1402, 12, 3).days_in_this_month(), 29u);
    EXPECT_EQ(D(1402, 7, 3).days_in_this_month(), 30u);
    EXPECT_EQ(D(1403, 1, 1).ordinal(), 1u);
    // Six months of 31 days, two of 30 and five days: 186 + 60 + 5 = 251.
    EXPECT_EQ(D(1403, 9, 5).ordinal(), 251u);
}

TEST(JalaliDate, ShiftsClampTheDayAndStopAtTheRangeEnds)
{
    // Month and year shifts go straight to the target month and only then cut the day to its
    // length: 1403/12/30 plus 4 years lands in common 1407 on day 29, plus 5 in leap 1408 on day
    // 30. Going back 17 months from 1403/05 crosses two year ends, to 1401/12. The INT32 rows need
    // wider arithmetic or a check first, as 1403 + INT32_MAX does not fit in 32 bits.
    const struct {
        const char* from;
        char op;  // d days, m months, y years
        int32_t n;
        const char* to;
    } cases[] = {
        {"1403/06/31", 'm', 1, "1403/07/30"},   {"1403/12/30", 'm', 12, "1404/12/29"},
        {"1403/01/31", 'm', -1, "1402/12/29"},  {"1403/12/30", 'y', 1, "1404/12/29"},
        {"1403/12/30", 'y', 4, "1407/12/29"},   {"1403/12/30", 'y', 5, "1408/12/30"},
        {"1403/05/15", 'm', -17, "1401/12/15"}, {"1403/12/30", 'd', 1, "1404/01/01"},
        {"1404/01/01", 'd', -1, "1403/12/30"},  {"1403/01/01", 'd', 366, "1404/01/01"},
        {"-005/01/01", 'y', -616, "-621/01/01"},
        // Beyond the supported years the result stops at its first or last day.
        {"1403/05/15", 'd', INT32_MAX, "4999379/12/29"},
        {"1403/05/15", 'd', INT32_MIN, "-621/01/01"},
        {"1403/05/15", 'm', INT32_MAX, "4999379/12/29"},
        {"1403/05/15", 'y', INT32_MIN, "-621/01/01"},
        {"1403/05/15", 'y', INT32_MAX, "4999379/12/29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.op + std::to_string(c.n));
        auto from = JalaliDate::from_str(c.from);
        ASSERT_TRUE(from);
        // Any op other than 'd' and 'm' is taken as years, so a new kind of shift needs its own
        // branch here.
        const JalaliDate to = c.op == 'd'   ? from->add_days(c.n)
                              : c.op == 'm' ? from->add_months(c.n)
                                            : from->add_years(c.n);
        EXPECT_EQ(to.to_string(), c.to);
    }
    EXPECT_EQ(D(1403, 1, 1).days_until(D(1404, 1, 1)), 366);
    EXPECT_EQ(D(1404, 1, 1).days_until(D(1403, 1, 1)), -366);
    // The later date has the smaller day, so comparing days before months would fail.
    EXPECT_LT(D(1403, 1, 31), D(1403, 2, 1));
    EXPECT_LT(D(1402, 12, 29), D(1403, 1, 1));
}

TEST(JalaliDate, WithYearMonthDay)
{
    // An impossible month or day is refused, and the error names the date that was asked for. When
    // the new month or year is valid but too short for the old day, as in the 06/31 and 12/30 rows
    // below, the day is cut instead.
    EXPECT_EQ(shown(D(1403, 9, 25).with_month(13)), "error: invalid Jalali date 1403/13/25");
    EXPECT_EQ(shown(D(1403, 9, 25).with_month(0)), "error: invalid Jalali date 1403/0/25");
    EXPECT_EQ(shown(D(1403, 7, 1).with_day(31)), "error: invalid Jalali date 1403/7/31");
    EXPECT_EQ(shown(D(1403, 6, 31).with_month(7)), "1403/07/30");
    EXPECT_EQ(shown(D(1403, 12, 30).with_year(1404)), "1404/12/29");
    EXPECT_EQ(shown(D(1403, 12, 30).with_year(1408)), "1408/12/30");
    EXPECT_EQ(shown(D(1403, 7, 1).with_day(30)), "1403/07/30");
}

TEST(JalaliDate, ParsesTextWithAnyDigitsAndSeparator)
{
    // from_str takes '/' or '-' as separator. A minus sign is accepted on the year only, and only
    // with slashes; a plus may precede each field but needs digits after it. 4294967296 and
    // 2147483648 are one past the unsigned and signed 32-bit limits, so they fail as unreadable
    // text, while 1402/12/30 reads well and fails later as a date, with the other error.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"۱۴۰۳/۰۹/۲۵", "1403/09/25"},
        {"  1403 / 9 / 25  ", "1403/09/25"},
        {"\u00a01403/9/25\u2003", "1403/09/25"},  // Unicode white space trims too
        {"1403-09-25", "1403/09/25"},
        {"١٤٠٣-٩-٢٥", "1403/09/25"},
        {"+1403/+9/+25", "1403/09/25"},
        {"-5/1/1", "-005/01/01"},
        {"1403.09.25", R"(error: could not parse Jalali date from "1403.09.25")"},
        {"-5-1-1", R"(error: could not parse Jalali date from "-5-1-1")"},
        {"1403/09", R"(error: could not parse Jalali date from "1403/09")"},
        {"1403/09/25/1", R"(error: could not parse Jalali date from "1403/09/25/1")"},
        {"1403//25", R"(error: could not parse Jalali date from "1403//25")"},
        {"1403/-9/25", R"(error: could not parse Jalali date from "1403/-9/25")"},
        {"+/1/1", R"(error: could not parse Jalali date from "+/1/1")"},
        {"1403/9a/25", R"(error: could not parse Jalali date from "1403/9a/25")"},
        {"1403/4294967296/1", R"(error: could not parse Jalali date from "1403/4294967296/1")"},
        {"2147483648/1/1", R"(error: could not parse Jalali date from "2147483648/1/1")"},
        {"۱۴۰۲/۱۲/۳۰", "error: invalid Jalali date 1402/12/30"},
        {"", R"(error: could not parse Jalali date from "")"},
        // The text is shown as written, escaped.
        {"a\"b\\c\n", R"(error: could not parse Jalali date from "a\"b\\c\n")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(JalaliDate::from_str(c.text)), c.expected) << c.text;

    // parse() takes the separator from the caller, so the dot that from_str refuses works here, as
    // does one that is several bytes long in UTF-8.
    EXPECT_EQ(shown(JalaliDate::parse("1403.09.25", U'.')), "1403/09/25");
    EXPECT_EQ(shown(JalaliDate::parse("1403،09،25", U'،')), "1403/09/25");
    auto bad = JalaliDate::from_str("x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), parse::invalid("x"));
}

TEST(JalaliDate, UnixTime)
{
    EXPECT_EQ(D(1348, 10, 11).to_unix_timestamp(), 0);
    EXPECT_EQ(D(1403, 1, 1).to_unix_timestamp(), 1710892800);  // 2024-03-20T00:00:00Z
    // Seconds are rounded down to whole days, not toward zero: -1 belongs to the day before the
    // epoch and -86401 to the one before that. Times too far out have no date to name, so the
    // error carries 0/0/0. The int64_t in the last row keeps the product from overflowing int.
    const struct {
        int64_t secs;
        const char* expected;
    } cases[] = {
        {0, "1348/10/11"},
        {86399, "1348/10/11"},
        {86400, "1348/10/12"},
        {-1, "1348/10/10"},
        {-86400, "1348/10/10"},
        {-86401, "1348/10/09"},
        {1734220800, "1403/09/25"},
        {INT64_MAX, "error: invalid Gregorian date 0/0/0"},
        {INT64_MIN, "error: invalid Gregorian date 0/0/0"},
        {int64_t{INT32_MAX} * 86400, "error: invalid Gregorian date 0/0/0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(JalaliDate::from_unix_timestamp(c.secs)), c.expected) << c.secs;
    const JalaliDate today = JalaliDate::today();
    // Only a lower bound can be checked against a real clock; a machine set to before March 2024
    // fails here.
    EXPECT_GE(today, D(1403, 1, 1));
}

TEST(JalaliDate, NaiveDateConversions)
{
    using namespace std::chrono;
    auto j = JalaliDate::from_naive_date(year{2024} / December / 15);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->to_string(), "1403/09/25");
    auto g = j->to_naive_date();
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, year{2024} / December / 15);
    // The chrono type can hold a date that does not exist, so the conversion has to check it.
    EXPECT_FALSE(JalaliDate::from_naive_date(year{2023} / February / 29));
    // Beyond the standard type's years the conversion is refused.
    auto far = D(40000, 1, 1).to_naive_date();
    // std::chrono::year ends at 32767, and Jalali 40000 begins in Gregorian 40621.
    ASSERT_FALSE(far);
    EXPECT_TRUE(far.error().is<InvalidGregorianDate>()) << far.error().debug_string();
}

TEST(JalaliDate, DisplayFillsTheYearToFourCharacters)
{
    EXPECT_EQ(D(1403, 9, 5).to_string(), "1403/09/05");
    // The minus sign counts toward the four characters, leaving three for digits. Longer years, as
    // in the last row, are not cut.
    EXPECT_EQ(D(-5, 1, 1).to_string(), "-005/01/01");
    EXPECT_EQ(D(5, 1, 1).to_string(), "0005/01/01");
    EXPECT_EQ(D(12345, 12, 1).to_string(), "12345/12/01");
}

TEST(Digits, MapsTheThreeScripts)
{
    // Persian and Arabic digits are separate code points even where they look alike, and one text
    // may mix them. Each function converts both foreign scripts and leaves its own digits and
    // other characters alone.
    EXPECT_EQ(digits::to_latin("۱۲٣"), "123");
    EXPECT_EQ(digits::to_persian("a1٢"), "a۱۲");
    EXPECT_EQ(digits::to_arabic("۹9"), "٩٩");
    EXPECT_EQ(digits::to_latin("سال ۱۴۰۳ و ٢٠٢٤ و 99"), "سال 1403 و 2024 و 99");
    EXPECT_EQ(digits::to_persian("0123456789"), "۰۱۲۳۴۵۶۷۸۹");
    // Stray bytes pass through untouched.
    EXPECT_EQ(digits::to_latin("\xff۱\xd9"), "\xff" "1\xd9");
    // map_digit works on one code point and returns it unchanged when it is not a digit of the
    // source set.
    EXPECT_EQ(digits::map_digit(U'x', digits::kLatin, digits::kPersian), U'x');
    EXPECT_EQ(digits::map_digit(U'7', digits::kLatin, digits::kArabic), char32_t{0x0667});
}

TEST(JalaliError, DisplayAndDebugTexts)
{
    const struct {
        Error error;
        const char* display;
        const char* debug;
    } cases[] = {
        {InvalidJalaliDate{1402, 12, 30}, "invalid Jalali date 1402/12/30",
         "InvalidJalaliDate { year: 1402, month: 12, day: 30 }"},
        {InvalidGregorianDate{0, 0, 0}, "invalid Gregorian date 0/0/0",
         "InvalidGregorianDate { year: 0, month: 0, day: 0 }"},
        {InvalidTime{24, 0, 5}, "invalid time 24:00:05",
         "InvalidTime { hour: 24, minute: 0, second: 5 }"},
        {InvalidJalaliInput{"1403.09\t\x01"},
         R"(could not parse Jalali date from "1403.09\t\u{1}")",
         R"(InvalidJalaliInput { input: "1403.09\t\u{1}" })"},
        {UnknownFormatToken{U'Z'}, "unknown format token %Z", "UnknownFormatToken { token: 'Z' }"},
        {ParseMismatch{"/", "-"}, R"(parse mismatch: expected /, found "-")",
         R"(ParseMismatch { expected: "/", found: "-" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        // Converting to the general error type must keep the display text.
        EXPECT_EQ(c.error.to_error().message(), c.display);
    }
}
