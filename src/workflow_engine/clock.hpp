#pragma once
// The clock of the workflow engine: the current instant, the local time of
// day that route.time reads, and the sleeps of the scheduler (5 s) and the
// wait sweeper (15 s). Tests replace it with a ManualClock that they move on
// by hand.

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/async.hpp"

namespace pelunox::workflow_engine {

using SysClock = std::chrono::system_clock;

class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual SysClock::time_point now() const { return SysClock::now(); }
    // The local calendar time of now() (localtime_r).
    std::tm local_time() const;
    // Suspends the calling coroutine for `duration` of this clock's time.
    virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration);
};

// A clock that stands still until advanced; sleeps end once the clock has
// been moved past their end.
class ManualClock : public EngineClock {
public:
    explicit ManualClock(SysClock::time_point start) : now_(start) {}
    SysClock::time_point now() const override;
    void set(SysClock::time_point t);
    void advance(std::chrono::milliseconds d);
    asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
    // Number of sleeps that have started (tests wait for a loop to park).
    int sleeps_started() const;

private:
    mutable std::mutex mu_;
    SysClock::time_point now_;
    int sleeps_ = 0;
};

std::shared_ptr<EngineClock> system_clock();

}  // namespace pelunox::workflow_engine
