// Time stamps as text: what the RFC 3339 reader takes and refuses, and that
// what the writer writes reads back as the same moment, past the system
// clock's range included.

#include <gtest/gtest.h>

#include "core/text/timestamp.hpp"

namespace pelunox {
namespace {

using timestamp::Fraction;
using timestamp::Offset;
using timestamp::UtcStamp;

TEST(Timestamp, ReadsRfc3339)
{
    struct Case {
        const char* text;
        std::optional<UtcStamp> read;
    };
    // Seconds are floored and the nanoseconds count forward from them, so half a second before the
    // epoch is {-1, 500'000'000}. An offset is subtracted to reach UTC: 12:00 at +02:00 and 05:30
    // at -04:30 are both 10:00. Second 60 is taken as the first second of the next minute, and
    // digits after the ninth are cut, not rounded. The offset is required and needs its colon.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", UtcStamp{0, 0}},
        {"1970-01-01t00:01:00z", UtcStamp{60, 0}},
        {"1970-01-01 00:01:00+00:00", UtcStamp{60, 0}},
        {"1970-01-01T01:00:00.123456+01:00", UtcStamp{0, 123'456'000}},
        {"1969-12-31T23:59:59.5Z", UtcStamp{-1, 500'000'000}},
        {"2026-12-01T12:00:00+02:00", UtcStamp{1'796'119'200, 0}},
        {"2026-12-01T05:30:00-04:30", UtcStamp{1'796'119'200, 0}},
        {"2024-02-29T00:00:00Z", UtcStamp{1'709'164'800, 0}},
        {"2016-12-31T23:59:60Z", UtcStamp{1'483'228'800, 0}},
        {"9999-12-31T23:59:59Z", UtcStamp{253'402'300'799, 0}},
        {"2026-01-01T00:00:00.1234567891Z", UtcStamp{1'767'225'600, 123'456'789}},
        // refused
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T00:60:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00.Z", std::nullopt},
        {"2026-01-01T00:00:00+0100", std::nullopt},
        {"2026-01-01T00:00:00+24:00", std::nullopt},
        {"2026-01-01T00:00:00Z ", std::nullopt},
        {"2026-1-01T00:00:00Z", std::nullopt},
        {"2026-01-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timestamp::parse_rfc3339(c.text), c.read) << c.text;
}

TEST(Timestamp, WritesWhatItReads)
{
    struct Case {
        UtcStamp t;
        Fraction fraction;
        Offset offset;
        const char* text;
    };
    // Shortest writes no fraction for zero, otherwise the fewest groups of three digits that lose
    // nothing: 120'000'000 gives .120, 120'500'000 gives .120500 and 1 needs all nine. Millis cuts
    // instead of rounding, so 999'999'999 gives .999 and cannot carry into the next second. A
    // moment past year 9999 is written as that year's last second, which keeps the year at four
    // digits.
    const Case cases[] = {
        {{0, 0}, Fraction::shortest, Offset::numeric, "1970-01-01T00:00:00+00:00"},
        {{1'796'119'200, 120'000'000}, Fraction::shortest, Offset::numeric, "2026-12-01T10:00:00.120+00:00"},
        {{1'796'119'200, 120'500'000}, Fraction::shortest, Offset::numeric, "2026-12-01T10:00:00.120500+00:00"},
        {{1'796'119'200, 1}, Fraction::shortest, Offset::numeric, "2026-12-01T10:00:00.000000001+00:00"},
        {{1'796'119'200, 0}, Fraction::millis, Offset::zulu, "2026-12-01T10:00:00.000Z"},
        {{1'796'119'200, 999'999'999}, Fraction::millis, Offset::zulu, "2026-12-01T10:00:00.999Z"},
        {{1'796'119'200, 5}, Fraction::none, Offset::numeric, "2026-12-01T10:00:00+00:00"},
        {{-1, 500'000'000}, Fraction::shortest, Offset::zulu, "1969-12-31T23:59:59.500Z"},
        {{253'402'300'799, 0}, Fraction::none, Offset::numeric, "9999-12-31T23:59:59+00:00"},
        {{253'402'300'800 * 2, 0}, Fraction::none, Offset::numeric, "9999-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) {
        std::string text = timestamp::format_rfc3339(c.t, c.fraction, c.offset);
        EXPECT_EQ(text, c.text);
        auto back = timestamp::parse_rfc3339(text);
        // Ends the test here if the text did not read back, since the comparison below
        // dereferences the result.
        ASSERT_TRUE(back) << text;
        // The other fractions may drop digits, and a moment past year 9999 is clamped, so equality
        // is asked only where the text holds the whole stamp.
        if (c.fraction == Fraction::shortest && c.t.seconds <= 253'402'300'799)
            EXPECT_EQ(*back, c.t) << text;
    }
    // The system clock's own time points, to the nanosecond.
    auto now = std::chrono::system_clock::now();
    // Exact equality holds only if the default fraction and offset keep every digit the clock
    // delivers.
    EXPECT_EQ(timestamp::parse_rfc3339(timestamp::format_rfc3339(now))->time_point(), now);
    // Past the system clock's end the time point stands at its end.
    EXPECT_EQ(UtcStamp({253'402'300'799, 0}).time_point(), std::chrono::system_clock::time_point::max());
}

TEST(Timestamp, HttpDates)
{
    // The weekday has to be worked out from the day count, with day 0 a Thursday, and the day of
    // the month keeps its leading zero.
    EXPECT_EQ(timestamp::format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(timestamp::format_http_date(1'796'119'200), "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(timestamp::format_http_date(784'111'777), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Needs flooring division: -1 is second 86'399 of day -1. Truncating toward zero would put it
    // on 1 January.
    EXPECT_EQ(timestamp::format_http_date(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
}

}  // namespace
}  // namespace pelunox
