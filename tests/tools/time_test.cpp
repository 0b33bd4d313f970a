/*
 * Checks the clock tools under a fixed Tehran zone, then the functions that recognise and parse
 * Jalali and Gregorian dates. The zone is state of the whole process, set through TZ and taken up
 * by `tzset`. Answers that depend on the current time are checked by bounds, length or fixed
 * fragments, so the tests hold on whatever day they run.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/time.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

class TimeTools : public ::testing::Test {
protected:
    // Members are constructed before SetUp runs, so TZ already names Tehran when `tzset` reads it.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    test::ScopedEnv tz{"TZ", std::string("Asia/Tehran")};
    Tools t = Tools::make({}, nullptr, "s", "m");
};

TEST_F(TimeTools, FormatUnderFixedZone)
{
    tzset();
    // 2024-03-20T00:00:00Z is 03:30 in Tehran (+03:30).
    EXPECT_EQ(t.time_format(1710892800, std::nullopt), "2024-03-20 03:30:00");
    EXPECT_EQ(t.time_format(1710892800, std::string("%A %B")), "Wednesday March");
    // An empty format gives empty text, unlike an absent one, which gives the full date and time.
    EXPECT_EQ(t.time_format(1710892800, std::string("")), "");
    // Out of range: the current time is shown instead.
    EXPECT_EQ(t.time_format(INT64_MAX, std::string("%Y")).size(), 4u);
    // A blank format gives the seconds since the epoch, read between two
    // readings of the clock.
    std::time_t before = std::time(nullptr);
    std::string now = t.time_now(std::string("   "));
    std::time_t after = std::time(nullptr);
    // Has to end the test on failure, because std::stoll throws on text that does not start with a
    // number.
    ASSERT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
    EXPECT_GE(std::stoll(now), before);
    EXPECT_LE(std::stoll(now), after);
    EXPECT_EQ(t.time_now(std::string("%Y")).size(), 4u);
    // An unknown conversion still gives a definite text.
    EXPECT_FALSE(t.time_format(0, std::string("%Q")).empty());
}

TEST_F(TimeTools, DatetimeLines)
{
    tzset();
    std::string out = t.datetime();
    EXPECT_NE(out.find("\nTimezone: +03:30\n"), std::string::npos) << out;
    // Only the start of the year is fixed, so the check holds throughout the Jalali 1400s.
    EXPECT_NE(out.find("\nJalali (Persian): 14"), std::string::npos) << out;
    // Counts the whole answer: a line added to `datetime` breaks this.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_NE(out.find("+03:30\nDay of week: "), std::string::npos) << out;
}

TEST_F(TimeTools, Relative)
{
    // The answers sit on the boundaries, so they are read within one tick of
    // the clock: a table that straddles a second is read again.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0s"}, {1000, "0s"}, {-59, "59s"}, {-60, "1m"}, {-7199, "1h"}, {-86400, "1d"}, {-100000, "1d"},
    };
    // Ages round down to the largest whole unit: 7199 seconds is one short of two hours and gives
    // "1h", 100000 is a day and 13600 seconds and gives "1d". A time in the future gives "0s".
    std::vector<std::string> got;
    for (int attempt = 0; attempt < 5; ++attempt) {
        got.clear();
        int64_t now = std::time(nullptr);
        for (const auto& c : cases)
            got.push_back(t.time_relative(now + c.first));
        if (std::time(nullptr) == now)
            break;
    }
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].second) << "offset " << cases[i].first;
    // Subtracting INT64_MIN from the current time does not fit in 64 bits; the answer must still
    // be an age in days.
    EXPECT_EQ(t.time_relative(INT64_MIN).back(), 'd');
}

TEST(DateRecognisers, Tables)
{
    EXPECT_TRUE(time::looks_jalali("1402/05/17"));
    EXPECT_FALSE(time::looks_jalali("2023-08-08"));
    // The recogniser does not trim, while `parse_jalali` below accepts spaces around the same
    // date.
    EXPECT_FALSE(time::looks_jalali(" 1402/05/17"));
    // Persian digits are enough to count as Jalali, even with the year 2023 that is refused above
    // in ASCII digits.
    EXPECT_TRUE(time::looks_jalali("۲۰۲۳-۰۸-۰۸"));
    EXPECT_TRUE(time::looks_jalali("17 مرداد"));
    EXPECT_FALSE(time::looks_jalali("14021/1/1"));

    auto a = time::parse_jalali("1402/05/17");
    auto b = time::parse_jalali(" ۱۴۰۲/۰۵/۱۷ ");
    // Both must hold a value before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(time::parse_jalali("17 مرداد 1402"));
    EXPECT_FALSE(time::parse_jalali("1402/13/01"));
    // The seventh Jalali month has 30 days; only the first six have 31.
    EXPECT_FALSE(time::parse_jalali("1402/07/31"));

    EXPECT_TRUE(time::parse_gregorian("2024.02.29"));
    EXPECT_FALSE(time::parse_gregorian("2023.02.29"));
    auto g = time::parse_gregorian("2023/8/8");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->month, 8u);
    // Trailing text makes the whole parse fail; the valid date in front is not used.
    EXPECT_FALSE(time::parse_gregorian("2023-08-08x"));
}

}  // namespace
}  // namespace pelunox::tools
