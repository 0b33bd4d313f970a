/*
 * Runs the engine's time in two forms: a real sleep waits on an Asio timer, a manual one waits
 * until its stored instant has been moved far enough. local_time() reads the virtual now(), so a
 * manual instant steers the calendar time too.
 */
#include "workflow_engine/clock.hpp"

#include <time.h>

#include <boost/asio/steady_timer.hpp>

namespace pelunox::workflow_engine {

std::tm EngineClock::local_time() const
{
    std::time_t t = SysClock::to_time_t(now());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

asio::awaitable<void> EngineClock::sleep(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

SysClock::time_point ManualClock::now() const
{
    std::lock_guard lock(mu_);
    return now_;
}

void ManualClock::set(SysClock::time_point t)
{
    std::lock_guard lock(mu_);
    now_ = t;
}

void ManualClock::advance(std::chrono::milliseconds d)
{
    std::lock_guard lock(mu_);
    now_ += d;
}

int ManualClock::sleeps_started() const
{
    std::lock_guard lock(mu_);
    return sleeps_;
}

asio::awaitable<void> ManualClock::sleep(std::chrono::milliseconds duration)
{
    SysClock::time_point end;
    {
        // The lock ends with this block: now() below takes the same mutex, and none may be held
        // across a co_await.
        std::lock_guard lock(mu_);
        end = now_ + duration;
        ++sleeps_;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Polls once per real millisecond; a zero or negative duration returns without waiting.
    while (now() < end) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

std::shared_ptr<EngineClock> system_clock()
{
    static auto clock = std::make_shared<EngineClock>();
    return clock;
}

}  // namespace pelunox::workflow_engine
