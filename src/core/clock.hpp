#pragma once
// The one clock of timers and timestamps: a turn's stream waits and retry
// delays, the background reviews' time limits, the inbound pacer, the
// workflow scheduler and sweeper. Production code uses real_clock(); tests
// hand their own clock down so that minutes of waiting pass in milliseconds.
//
//   co_await clock->sleep(250ms);                 // cancellable (awaitable operators)
//   bool full = co_await clock->wait(250ms);      // false when cancelled, nothing thrown
//   auto elapsed = clock->now() - started;        // monotonic
//   uint64_t next = clock->wall_ms() + delay_ms;  // calendar time
//   std::tm today = clock->local_time();          // the local time of day

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/awaitable.hpp"

namespace pelunox {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time.
    virtual TimePoint now() const = 0;
    // Wall-clock milliseconds since 1970-01-01 UTC (0 when the clock reads earlier).
    virtual uint64_t wall_ms() const = 0;
    // The calendar time (by default wall_ms() to the millisecond).
    virtual WallTime wall() const { return WallTime(std::chrono::milliseconds(wall_ms())); }
    // The local calendar time of wall() (localtime_r).
    std::tm local_time() const;
    // Suspends the calling coroutine for `d`. A sleep cancelled through Asio's
    // per-operation cancellation (for instance the loser of `a || b`) ends
    // early with operation_aborted and, on a ManualClock, moves no time.
    virtual Awaitable<void> sleep(Duration d) = 0;
    // As sleep, for the timer that races other work (`a || b`, a parallel
    // group) and is cancelled whenever the work wins: true when the whole
    // time passed, false when cancelled first, without the exception, whose
    // unwinding through every frame above the timer is the costly part of
    // losing the race. By default through sleep.
    virtual Awaitable<bool> wait(Duration d);
};

// The real clocks and timers.
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    uint64_t wall_ms() const override;
    WallTime wall() const override { return std::chrono::system_clock::now(); }
    Awaitable<void> sleep(Duration d) override;
    Awaitable<bool> wait(Duration d) override;
};

// One shared real clock for the process.
std::shared_ptr<Clock> real_clock();

// A clock for tests. Time stands still until a sleep ends or advance() is
// called. A sleep of d first waits some real time -- `real_delay` plus d
// times `real_fraction` (both 0 by default: it only yields to the event loop,
// so work that is already due runs first) -- and then moves the clock to at
// least its start plus d. So a turn that waits 120 s between retries finishes
// at once, while a stream that has data ready is still read before a wait on
// it times out. Tests that read a real peer's stream give waits a real
// fraction (1/100, say), so that a slow machine is not taken for a silent
// provider.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t wall_start_ms = 1'700'000'000'000ull) : wall_start_ms_(wall_start_ms) {}

    TimePoint now() const override { return TimePoint(Duration(offset_.load())); }
    uint64_t wall_ms() const override
    {
        return wall_start_ms_ +
               static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Duration(offset_.load())).count());
    }
    Awaitable<void> sleep(Duration d) override;

    // Moves the clock forward.
    void advance(Duration d) { offset_.fetch_add(d.count()); }
    // Real time each sleep takes before it moves the clock.
    void set_real_delay(std::chrono::microseconds d) { real_delay_us_.store(d.count()); }
    // Real time each sleep takes per unit of clock time it moves.
    void set_real_fraction(double f) { real_fraction_.store(f); }
    // Time since the clock was made.
    Duration elapsed() const { return Duration(offset_.load()); }
    // Number of sleeps that ran to their end.
    uint64_t sleep_count() const { return sleeps_.load(); }

private:
    std::chrono::microseconds real_delay() const { return std::chrono::microseconds(real_delay_us_.load()); }
    void move_to_at_least(Duration::rep target)
    {
        auto cur = offset_.load();
        while (cur < target && !offset_.compare_exchange_weak(cur, target)) {
        }
    }

    uint64_t wall_start_ms_;
    std::atomic<Duration::rep> offset_{0};
    std::atomic<int64_t> real_delay_us_{0};
    std::atomic<double> real_fraction_{0.0};
    std::atomic<uint64_t> sleeps_{0};
};

// A clock for tests that stands still until the test sets or advances it;
// a sleep ends once the clock has been moved past its end (it polls every
// millisecond of real time).
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(WallTime start) : start_(start), now_(start) {}

    TimePoint now() const override;
    uint64_t wall_ms() const override;
    WallTime wall() const override;
    Awaitable<void> sleep(Duration d) override;

    void set(WallTime t);
    void advance(std::chrono::milliseconds d);
    // Number of sleeps that have started (tests wait for a loop to park).
    int sleeps_started() const;

private:
    mutable std::mutex mu_;
    WallTime start_;
    WallTime now_;
    int sleeps_ = 0;
};

}  // namespace pelunox
