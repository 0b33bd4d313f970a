// The retry waits: how each growth climbs to its cap without overflowing,
// that the spread stays within its bounds (a seeded source), and the waits
// a Retry-After value asks for.

#include <gtest/gtest.h>

#include "core/retry.hpp"
#include "core/text/timestamp.hpp"

namespace pelunox {
namespace {

using namespace std::chrono_literals;
using retry::Growth;
using retry::Millis;
using retry::Policy;

TEST(Retry, WaitsGrowToTheirCap)
{
    struct Case {
        Policy policy;
        std::uint64_t failures;
        Millis wait;
    };
    // A count of 0 asks for no wait and a count of 1 gives the first wait itself. Where no growth
    // is named the wait doubles: from 1s, 6 failures give 1s * 2^5 = 32s, and 7 would give 64s,
    // which the 60s cap cuts. Large counts must not wrap: 250ms doubled 63 times is past the range
    // of Millis and ends at its maximum, while the linear row ends at the largest multiple of
    // 2000ms that fits. Constant growth ignores the count but still obeys the cap.
    const Case cases[] = {
        {{.first = 1s, .most = 60s}, 0, 0ms},
        {{.first = 1s, .most = 60s}, 1, 1s},
        {{.first = 1s, .most = 60s}, 2, 2s},
        {{.first = 1s, .most = 60s}, 6, 32s},
        {{.first = 1s, .most = 60s}, 7, 60s},
        {{.first = 1s, .most = 60s}, 1'000'000, 60s},
        {{.first = 250ms, .most = 30s}, 17, 30s},
        {{.first = 250ms}, 64, Millis::max()},
        {{.first = 2s, .growth = Growth::linear}, 3, 6s},
        {{.first = 2s, .most = 5s, .growth = Growth::linear}, 3, 5s},
        {{.first = 2s, .growth = Growth::linear}, ~std::uint64_t{0}, Millis(Millis::max().count() / 2000 * 2000)},
        {{.first = 3s, .most = 1s, .growth = Growth::constant}, 9, 1s},
        {{.first = 3s, .growth = Growth::constant}, 9, 3s},
        {{.first = 0ms, .most = 1s}, 3, 0ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry::wait_after(c.policy, c.failures), c.wait)
            << c.policy.first.count() << "ms x" << c.failures << " growth " << static_cast<int>(c.policy.growth);
}

TEST(Retry, BackoffCountsFailuresAndHonoursThePeersWait)
{
    retry::Backoff waits({.first = 1s, .most = 4s});
    EXPECT_EQ(waits.next(), 1s);
    EXPECT_EQ(waits.next(), 2s);
    // This is the third failure, for which the growth alone gives 4s; the 10s asked for wins even
    // though it is over the policy's own cap.
    EXPECT_EQ(waits.next(10s), 10s);  // the peer's wait is longer
    EXPECT_EQ(waits.next(1s), 4s);    // the growth went on beneath it
    EXPECT_EQ(waits.failures(), 4u);
    // Clears the failure count, so the next wait is that of a first failure again, 1s instead of
    // the capped 4s.
    waits.reset();
    EXPECT_EQ(waits.next(), 1s);
}

TEST(Retry, SpreadStaysWithinItsBounds)
{
    // The last argument stands for the random draw, and the wait loses the share spread * draw:
    // 10s * (1 - 0.5 * 0.5) = 7.5s. A draw of 0 leaves the full wait.
    EXPECT_EQ(retry::spread_wait(10s, 0.5, 0.0), 10s);
    EXPECT_EQ(retry::spread_wait(10s, 0.5, 0.5), 7500ms);
    EXPECT_EQ(retry::spread_wait(10s, 0.5, 1.0), 5s);
    EXPECT_EQ(retry::spread_wait(10s, 3.0, 1.0), 0s);  // a spread over 1 takes the whole wait at most
    EXPECT_EQ(retry::spread_wait(10s, 0.0, 0.9), 10s);

    // Two loops seeded alike wait alike; the waits fill their band rather
    // than sit at one end.
    const Policy policy{.first = 1s, .most = 8s, .spread = 0.25};
    retry::Backoff a(policy, 42), b(policy, 42);
    Millis shortest = Millis::max(), longest = 0ms;
    for (int i = 0; i < 200; ++i) {
        const Millis wait = a.next();
        EXPECT_EQ(wait, b.next());
        // Must follow a.next(), which counts the failure: only then does failures() name the wait
        // just returned, before its spread.
        const Millis full = retry::wait_after(policy, a.failures());
        EXPECT_LE(wait, full);
        EXPECT_GE(wait, full * 3 / 4);
        // The growth reaches 8s at the fourth failure and stays there, so 197 of the 200 rounds
        // sample one band, 6s to 8s.
        if (full == 8s) {
            shortest = std::min(shortest, wait);
            longest = std::max(longest, wait);
        }
    }
    EXPECT_LT(shortest, 6500ms);
    EXPECT_GT(longest, 7500ms);
}

TEST(Retry, RetryAfterSecondsAndDates)
{
    // 2023-11-14T22:13:20Z
    const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    struct Case {
        const char* value;
        std::optional<Millis> wait;
    };
    // Anything that leaves no time to wait reads as no value, be it zero, the present or the past.
    // Fractions below a millisecond round up, so 0.0001 still waits 1ms, and a number too large
    // for the range becomes the longest wait. Zones are applied before subtracting: 17:14:20 at
    // -0500 is 22:14:20 UTC, 60s after now. A time without seconds means second 0, hence 40s for
    // 22:14.
    const Case cases[] = {
        {"120", 120s},
        {" 2\t", 2s},
        {"1.5", 1500ms},
        {"0.0001", 1ms},
        {"0", std::nullopt},
        {"99999999999999999999", Millis::max()},
        {"Tue, 14 Nov 2023 22:14:20 GMT", 60s},
        {"Tuesday, 14 Nov 2023 22:14:20 GMT", 60s},
        {"14 Nov 2023 22:14:20 +0000", 60s},
        {"Tue, 14 Nov 2023 17:14:20 -0500", 60s},
        {"Tue, 14 Nov 2023 17:14:20 EST", 60s},
        {"Tue, 14 Nov 23 22:14 GMT", 40s},
        {"Tue, 14 Nov 2023 22:13:20 GMT", std::nullopt},  // now
        {"Mon, 13 Nov 2023 22:13:20 GMT", std::nullopt},  // past
        {"Thu, 30 Feb 2023 22:13:20 GMT", std::nullopt},
        {"Tue, 14 Nov 2023 22:14:20 GMT x", std::nullopt},
        {"-5", std::nullopt},
        {"1.", std::nullopt},
        {".", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry::retry_after(c.value, now), c.wait) << c.value;
}

TEST(Retry, HttpDateReadsWhatTheWriterWrites)
{
    // The epoch, an ordinary moment, the last second of year 9999 and the leap day 29 February
    // 2000.
    for (std::int64_t t : {0LL, 1'700'000'000LL, 253'402'300'799LL, 951'782'400LL})
        EXPECT_EQ(timestamp::parse_http_date(timestamp::format_http_date(t)), t) << t;
}

}  // namespace
}  // namespace pelunox
