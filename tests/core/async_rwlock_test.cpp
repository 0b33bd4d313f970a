#include "core/async_rwlock.hpp"

#include <atomic>
#include <chrono>
#include <map>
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

// On one thread, one step at a time (each step runs until nothing is left to
// do, so no order hangs on timers): two readers share the lock, a writer
// waits for both, and a reader that comes after the waiting writer waits for
// it too (try_read is refused meanwhile).
TEST(AsyncRwLock, ReadersShareAndWaitersKeepArrivalOrder)
{
    asio::io_context loop;
    AsyncRwLock lock;
    std::vector<std::string> log;
    std::map<std::string, AsyncRwLock::ReadGuard> reads;
    std::map<std::string, AsyncRwLock::WriteGuard> writes;
    auto arrive = [&](std::string name, bool writer) {
        asio::co_spawn(
            loop,
            [&, name, writer]() -> asio::awaitable<void> {
                if (writer)
                    writes.emplace(name, co_await lock.write());
                else
                    reads.emplace(name, co_await lock.read());
                log.push_back(name + " in");
            },
            asio::detached);
        loop.restart();
        loop.poll();
    };
    auto leave = [&](const std::string& name) {
        size_t held = reads.erase(name) + writes.erase(name);
        log.push_back(name + (held ? " out" : " not in to leave"));
        loop.restart();
        loop.poll();
    };
    arrive("r1", false);
    arrive("r2", false);
    arrive("w", true);
    arrive("r3", false);
    log.push_back(lock.try_read() ? "try_read taken" : "try_read refused");
    log.push_back(lock.try_write() ? "try_write taken" : "try_write refused");
    leave("r1");
    leave("r2");
    leave("w");
    leave("r3");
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
