#include "core/async_rwlock.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace pelunox {
namespace {

using namespace std::chrono_literals;

// On one thread, timed so that the order is fixed: two readers share the
// lock, a writer waits for both, and a reader that comes after the waiting
// writer waits for it too (try_read is refused meanwhile).
TEST(AsyncRwLock, ReadersShareAndWaitersKeepArrivalOrder)
{
    asio::io_context loop;
    AsyncRwLock lock;
    std::vector<std::string> log;
    auto pause = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(loop, d);
        co_await timer.async_wait(asio::use_awaitable);
    };
    auto holder = [&](std::string name, bool writes, std::chrono::milliseconds start,
                      std::chrono::milliseconds hold) -> asio::awaitable<void> {
        co_await pause(start);
        std::optional<AsyncRwLock::ReadGuard> read;
        std::optional<AsyncRwLock::WriteGuard> write;
        if (writes)
            write.emplace(co_await lock.write());
        else
            read.emplace(co_await lock.read());
        log.push_back(name + " in");
        co_await pause(hold);
        log.push_back(name + " out");
    };
    asio::co_spawn(loop, holder("r1", false, 0ms, 60ms), asio::detached);
    asio::co_spawn(loop, holder("r2", false, 10ms, 60ms), asio::detached);
    asio::co_spawn(loop, holder("w", true, 20ms, 10ms), asio::detached);
    asio::co_spawn(loop, holder("r3", false, 30ms, 10ms), asio::detached);
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> {
        co_await pause(40ms);
        log.push_back(lock.try_read() ? "try_read taken" : "try_read refused");
        log.push_back(lock.try_write() ? "try_write taken" : "try_write refused");
    }, asio::detached);
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"r1 in", "r2 in", "try_read refused", "try_write refused", "r1 out",
                                             "r2 out", "w in", "w out", "r3 in", "r3 out"}));
    EXPECT_TRUE(lock.try_write());
}

// Many coroutines on four threads: a writer is never inside with anybody.
TEST(AsyncRwLock, WritersAreAloneAcrossThreads)
{
    asio::thread_pool pool(4);
    AsyncRwLock lock;
    std::atomic<int> readers{0}, writers{0}, clashes{0}, done{0};
    for (int i = 0; i < 200; ++i)
        asio::co_spawn(pool, [&, i]() -> asio::awaitable<void> {
            if (i % 5 == 0) {
                auto guard = co_await lock.write();
                if (++writers != 1 || readers != 0)
                    ++clashes;
                asio::steady_timer t(co_await asio::this_coro::executor, 200us);
                co_await t.async_wait(asio::use_awaitable);
                --writers;
            } else {
                auto guard = co_await lock.read();
                ++readers;
                if (writers != 0)
                    ++clashes;
                asio::steady_timer t(co_await asio::this_coro::executor, 100us);
                co_await t.async_wait(asio::use_awaitable);
                --readers;
            }
            ++done;
        }, asio::detached);
    pool.join();
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
}  // namespace pelunox
