/*
 * Gives three clocks their sleeps: two wait on a single Asio timer, while the stepped one polls
 * until its stored time reaches the end. Each sleep takes its timer's executor from the calling
 * coroutine, so the wait runs on the caller's event loop. The base wait is built on whichever
 * sleep the clock provides, and local time on its wall().
 */
#include "core/clock.hpp"

#include <time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox {

namespace {

uint64_t millis_since_epoch(Clock::WallTime t)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

boost::asio::awaitable<void> SystemClock::sleep(Duration d)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> SystemClock::wait(Duration d)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

boost::asio::awaitable<bool> Clock::wait(Duration d)
{
    bool cancelled = false;
    try {
        co_await sleep(d);
    } catch (const boost::system::system_error& e) {
        // Only an abort turns into false; any other error still reaches the caller.
        if (e.code() != boost::asio::error::operation_aborted)
            throw;
        cancelled = true;
    }
    co_return !cancelled;
}

boost::asio::awaitable<void> ManualClock::sleep(Duration d)
{
    // Read before the wait, so overlapping sleeps do not add up: two of 100 ms begun at 0 both aim
    // for 100, and the clock ends at 100, not 200.
    const Duration::rep start = offset_.load();
    auto real = real_delay() + std::chrono::duration_cast<std::chrono::microseconds>(d * real_fraction_.load());
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, real);
    co_await timer.async_wait(boost::asio::use_awaitable);
    move_to_at_least(start + d.count());
    sleeps_.fetch_add(1);
}

std::tm Clock::local_time() const
{
    std::time_t t = std::chrono::system_clock::to_time_t(wall());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

uint64_t SystemClock::wall_ms() const { return millis_since_epoch(std::chrono::system_clock::now()); }

std::shared_ptr<Clock> real_clock()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

Clock::TimePoint SteppedClock::now() const
{
    std::lock_guard lock(mu_);
    // Counted from the start time, so now() begins at zero; setting the clock back moves it back
    // too.
    return TimePoint(std::chrono::duration_cast<Duration>(now_ - start_));
}

uint64_t SteppedClock::wall_ms() const { return millis_since_epoch(wall()); }

Clock::WallTime SteppedClock::wall() const
{
    std::lock_guard lock(mu_);
    return now_;
}

void SteppedClock::set(WallTime t)
{
    std::lock_guard lock(mu_);
    now_ = t;
}

void SteppedClock::advance(std::chrono::milliseconds d)
{
    std::lock_guard lock(mu_);
    now_ += d;
}

int SteppedClock::sleeps_started() const
{
    std::lock_guard lock(mu_);
    return sleeps_;
}

boost::asio::awaitable<void> SteppedClock::sleep(Duration d)
{
    WallTime end;
    {
        // The end is fixed in the same locked step as the count, so a test that sees the count
        // rise can advance the clock and this sleep will notice. The lock is released before the
        // loop because wall() takes the same mutex.
        std::lock_guard lock(mu_);
        end = now_ + std::chrono::duration_cast<WallTime::duration>(d);
        ++sleeps_;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (wall() < end) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace pelunox
