/*
 * Computes waits in whole milliseconds, holding at a limit where the arithmetic would overflow.
 * Backoff counts failures, has wait_after turn the count into a capped wait, then lets spread_wait
 * shorten it by a random share. retry_after stands apart: it reads a peer's header value as
 * seconds first and as a date second, and its result can be given to Backoff::next as a lower
 * bound.
 */
#include "core/retry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/random.hpp"
#include "core/text/ascii.hpp"
#include "core/text/timestamp.hpp"

namespace pelunox::retry {

namespace {

// The whole and fractional seconds of "12" or "1.5"; nothing for any other text.
std::optional<Millis> seconds_value(std::string_view s)
{
    size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    // "12." is refused for its empty fraction, while ".5" passes and gives 500 ms.
    if (!all_digits(whole) || !all_digits(fraction) || (dot != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    // The margin of one second leaves room for the fraction, which can reach 1000 ms after
    // rounding up. Testing after each digit also keeps the next multiplication by ten in range.
    constexpr std::int64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    std::int64_t secs = 0;
    for (char c : whole) {
        secs = secs * 10 + (c - '0');
        if (secs > kMostSeconds)
            return Millis::max();
    }
    // Milliseconds of the fraction, rounded up: "0.0001" waits 1 ms, not 0.
    std::int64_t ms = 0;
    // Short fractions are padded with zeros: "1.5" gives 500. "1.2345" gives 234, then 235 for the
    // nonzero digit left over.
    for (size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string_view::npos)
        ++ms;
    return Millis(secs * 1000 + ms);
}

std::uint64_t kernel_seed()
{
    std::string bytes = random_bytes(sizeof(std::uint64_t));
    std::uint64_t seed = 0;
    for (unsigned char c : bytes)
        seed = seed << 8 | c;
    return seed;
}

}  // namespace

Millis wait_after(const Policy& policy, std::uint64_t failures)
{
    if (failures == 0 || policy.first <= Millis(0))
        return Millis(0);
    const Millis cap = std::max(policy.most, Millis(0));
    const std::int64_t first = policy.first.count();
    std::int64_t factor = 1;
    switch (policy.growth) {
    case Growth::constant: break;
    case Growth::linear:
        // Compared as unsigned before the cast, since a count above the int64 range would turn
        // negative.
        factor = failures > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / first)
                     ? std::numeric_limits<std::int64_t>::max() / first
                     : static_cast<std::int64_t>(failures);
        break;
    case Growth::doubling:
        // 2^62 already exceeds every wait a millisecond count can hold.
        factor = std::int64_t{1} << std::min<std::uint64_t>(failures - 1, 62);
        break;
    }
    // Dividing tests for overflow without causing it. With first 1 s, most 60 s and doubling, the
    // 7th failure has factor 64, so 64 s becomes 60 s below.
    if (factor > std::numeric_limits<std::int64_t>::max() / first)
        return cap;
    return std::min(Millis(first * factor), cap);
}

Millis spread_wait(Millis wait, double spread, double draw)
{
    // Written as a negation so that a NaN spread also leaves the wait whole.
    if (!(spread > 0) || wait <= Millis(0))
        return wait;
    spread = std::min(spread, 1.0);
    draw = std::clamp(draw, 0.0, 1.0);
    // 10000 ms with spread 0.2 and draw 0.5 loses 1000 ms and gives 9000. Rounding the cut down
    // keeps the wait from falling below its lower bound.
    const double off = static_cast<double>(wait.count()) * spread * draw;
    return wait - Millis(static_cast<std::int64_t>(std::floor(off)));
}

// Exact waits need no random source, so the kernel is not asked and cannot make construction
// throw.
Backoff::Backoff(Policy policy) : Backoff(policy, policy.spread > 0 ? kernel_seed() : 0) {}

Backoff::Backoff(Policy policy, std::uint64_t seed) : policy_(policy), source_(seed) {}

Millis Backoff::next()
{
    // The count stops at its maximum; wrapping to 0 would mean no wait at all.
    if (failures_ < std::numeric_limits<std::uint64_t>::max())
        ++failures_;
    Millis wait = wait_after(policy_, failures_);
    if (policy_.spread > 0)
        wait = spread_wait(wait, policy_.spread, std::generate_canonical<double, 53>(source_));
    return wait;
}

// The peer's bound is applied last, so it overrides both the spread and the policy's cap.
Millis Backoff::next(Millis at_least) { return std::max(next(), at_least); }

std::optional<Millis> retry_after(std::string_view value, std::chrono::system_clock::time_point now)
{
    value = ascii_trim(value);
    // A number settles the matter even when it is zero; only other text is tried as a date.
    if (auto wait = seconds_value(value))
        return *wait > Millis(0) ? wait : std::nullopt;
    auto at = timestamp::parse_http_date(value);
    if (!at)
        return std::nullopt;
    const auto now_ms = std::chrono::duration_cast<Millis>(now.time_since_epoch()).count();
    // The date is in seconds, so this bounds it before the multiplication by 1000.
    if (*at > std::numeric_limits<std::int64_t>::max() / 1000 - 1)
        return Millis::max();
    const std::int64_t diff = *at * 1000 - now_ms;
    if (diff <= 0)
        return std::nullopt;
    return Millis(diff);
}

}  // namespace pelunox::retry
