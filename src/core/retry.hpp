#pragma once
// The waits of a loop that tries again after a failure: how they grow (the
// same each time, by a step, or doubling), their cap, the wait a peer asks
// for (Retry-After), and an optional spread so that many clients that failed
// together do not come back together.
//
//   retry::Backoff waits({.first = 1s, .most = 60s});
//   waits.next() == 1s, then 2s, 4s, ... 32s, 60s, 60s; waits.reset() after a success
//   retry::retry_after("120", now) == 120s
//   retry::retry_after("Wed, 21 Oct 2015 07:28:00 GMT", now) == that moment - now

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace pelunox::retry {

using Millis = std::chrono::milliseconds;

enum class Growth {
    constant,  // first, first, first, ...
    linear,    // first, 2 * first, 3 * first, ...
    doubling,  // first, 2 * first, 4 * first, ...
};

struct Policy {
    Millis first{1000};
    // No wait is longer than this (before the spread).
    Millis most = Millis::max();
    Growth growth = Growth::doubling;
    // Each wait is drawn from [wait * (1 - spread), wait]; 0 keeps the waits
    // exact. Between 0 and 1.
    double spread = 0;
};

// The wait after the `failures`-th failure in a row (1 for the first),
// before any spread; 0 failures wait nothing. Never overflows: a long run of
// failures stays at the cap.
Millis wait_after(const Policy& policy, std::uint64_t failures);

// `wait` shortened by up to `spread` of it, by `draw` in [0, 1): a draw of 0
// keeps the whole wait, one near 1 takes off nearly the whole spread.
Millis spread_wait(Millis wait, double spread, double draw);

// The waits of one loop in a row of failures.
class Backoff {
public:
    // The spread draws from a source seeded by the kernel, or by `seed`.
    explicit Backoff(Policy policy);
    Backoff(Policy policy, std::uint64_t seed);

    // The wait to take after a failure, and one more failure counted.
    Millis next();
    // As next(), but never shorter than what the peer asked for.
    Millis next(Millis at_least);
    // After a success: the next failure waits `first` again.
    void reset() { failures_ = 0; }
    std::uint64_t failures() const { return failures_; }
    const Policy& policy() const { return policy_; }

private:
    Policy policy_;
    std::uint64_t failures_ = 0;
    std::mt19937_64 source_;
};

// The wait a Retry-After value asks for, seen at `now`: a number of seconds
// ("120"; a fraction, as some servers send, is rounded up to the next
// millisecond) or an HTTP date. Nothing for a value that is neither, for a
// wait of zero and for a date not after `now`: the caller's own wait holds.
std::optional<Millis> retry_after(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace pelunox::retry
