#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

TEST(AsyncMutex, SerialisesCoroutinesAcrossThreads)
{
    asio::thread_pool pool(4);
    AsyncMutex mu(pool.get_executor());
    int inside = 0, max_inside = 0, total = 0;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
            auto guard = co_await mu.lock();
            max_inside = std::max(max_inside, ++inside);
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            co_await t.async_wait(asio::use_awaitable);
            ++total;
            --inside;
            ++done;
        }, asio::detached);
    }
    pool.join();
    EXPECT_EQ(done.load(), 50);
    EXPECT_EQ(total, 50);
    EXPECT_EQ(max_inside, 1);
    EXPECT_TRUE(mu.try_lock().has_value());
}

TEST(RaceAbandon, ReturnsWorkResultOrGivesUpOnCancel)
{
    asio::io_context io;
    CancelToken token;
    std::optional<int> fast, slow;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slow_took{};

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        fast = co_await race_abandon<int>([]() -> asio::awaitable<int> { co_return 7; }(), token);
        // A stuck piece of work: ten seconds unless abandoned.
        auto stuck = []() -> asio::awaitable<int> {
            asio::steady_timer t(co_await asio::this_coro::executor, 10s);
            co_await t.async_wait(asio::use_awaitable);
            co_return 1;
        };
        asio::steady_timer later(co_await asio::this_coro::executor, 20ms);
        later.async_wait([&](auto) { token.cancel(); });
        slow = co_await race_abandon<int>(stuck(), token);
        slow_took = std::chrono::steady_clock::now() - start;
        io.stop();
    }, asio::detached);
    io.run();
    EXPECT_EQ(fast, 7);
    EXPECT_FALSE(slow.has_value());
    EXPECT_LT(slow_took, 5s);
}

TEST(RaceAbandon, RethrowsTheWorksException)
{
    asio::io_context io;
    bool caught = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        try {
            co_await race_abandon<int>([]() -> asio::awaitable<int> {
                throw std::runtime_error("boom");
                co_return 0;
            }(), CancelToken{});
        } catch (const std::runtime_error&) {
            caught = true;
        }
    }, asio::detached);
    io.run();
    EXPECT_TRUE(caught);
}

// A cancel that another thread has already begun when the work finishes:
// the callbacks are taken while the first one (the caller's own) still
// holds the cancelling thread, the work's value wins, and the caller's loop
// is destroyed at once. The race's callback, stuck behind the first, must
// neither run nor be the last holder of the race's channel, which belongs
// to the destroyed loop.
TEST(RaceAbandon, CancelBegunOnAnotherThreadLeavesNothingOnTheEndedLoop)
{
    CancelToken token;
    std::atomic<bool> taken{false};
    std::promise<void> loop_gone;
    std::shared_future<void> gone = loop_gone.get_future().share();
    token.on_cancel([&] {
        taken = true;
        gone.wait();
    });
    std::optional<std::optional<int>> got;
    std::thread canceller;
    {
        asio::io_context io;
        // The race starts the work at once, before it puts its callback on
        // the token: the work lets the race go on to that first, so that the
        // cancel finds the callback there. A named lambda: g++ 12 destroys
        // one written inside a co_await twice.
        auto work = [&]() -> asio::awaitable<int> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            canceller = std::thread([&] { token.cancel(); });
            asio::steady_timer tick(co_await asio::this_coro::executor);
            while (!taken) {
                tick.expires_after(1ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
            co_return 7;
        };
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { got = co_await race_abandon<int>(work(), token); }, asio::detached);
        io.run();
    }
    loop_gone.set_value();
    canceller.join();
    EXPECT_EQ(got, std::optional<int>(7));
}

// A race whose event loop is torn down while it waits: its frame goes
// without being resumed, and with it the channel's waiting operation. A
// cancel after that (the token outlives the loop, as a transport's abort or
// a turn's interrupt does) must find no callback of the race's left to run.
TEST(RaceAbandon, ALoopTornDownWhileItWaitsLeavesNothingOnTheToken)
{
    CancelToken token;
    bool waiting = false;
    {
        asio::io_context io;
        auto stuck = []() -> asio::awaitable<int> {
            asio::steady_timer t(co_await asio::this_coro::executor, 10s);
            co_await t.async_wait(asio::use_awaitable);
            co_return 1;
        };
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                waiting = true;
                (void)co_await race_abandon<int>(stuck(), token);
            },
            asio::detached);
        io.run_for(50ms);
    }
    ASSERT_TRUE(waiting);
    token.cancel();
    EXPECT_TRUE(token.cancelled());
}

// forget() is a callback owner's way out: once it returns the callback is
// finished and its captures are gone, also when another thread is running
// it at that moment; from inside the callback it returns at once.
TEST(CancelToken, ForgetReturnsOnlyOnceTheCallbackIsDone)
{
    CancelToken token;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    uint64_t id = token.on_cancel([&, held = std::move(held)] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread canceller([&] { token.cancel(); });
    while (!started)
        std::this_thread::yield();
    token.forget(id);
    EXPECT_TRUE(finished) << "forget returned while the callback was still running";
    EXPECT_TRUE(watch.expired()) << "the callback's captures outlived forget";
    canceller.join();

    CancelToken own;
    uint64_t self = 0;
    bool ran = false;
    self = own.on_cancel([&] {
        own.forget(self);
        ran = true;
    });
    own.cancel();
    EXPECT_TRUE(ran);
}

// Several parties race to complete one OneShot from their own threads: the
// first value is the one delivered, to an awaiting coroutine as to a
// blocked thread.
TEST(OneShot, FirstOfRacingSendsReachesTheWaiter)
{
    for (int round = 0; round < 50; ++round) {
        auto awaited = std::make_shared<OneShot<int>>();
        auto blocked = std::make_shared<OneShot<int>>();
        std::atomic<int> first_awaited{-1}, first_blocked{-1};
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; ++i)
            senders.emplace_back([&, i] {
                if (awaited->send(i))
                    first_awaited = i;
                if (blocked->send(i))
                    first_blocked = i;
            });
        int got_awaited = block_on([&]() -> asio::awaitable<int> { co_return co_await awaited->async_wait(asio::use_awaitable); }());
        int got_blocked = blocked->wait();
        for (auto& t : senders)
            t.join();
        EXPECT_EQ(got_awaited, first_awaited.load());
        EXPECT_EQ(got_blocked, first_blocked.load());
    }
}

// A coroutine reading a mailbox with lag notices sees the loss, the items
// left in order, then the end.
TEST(Mailbox, AwaitedReceiveSeesLossItemsAndEnd)
{
    Mailbox<int> box(2, LagNotices::On);
    std::thread sender([&] {
        for (int i = 0; i < 5; ++i)
            box.push(i);
        box.close_sender();
    });
    sender.join();
    std::vector<std::string> seen = block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (;;) {
            auto item = co_await receive(box);
            if (auto* value = std::get_if<int>(&item))
                out.push_back(std::to_string(*value));
            else if (auto* lag = std::get_if<MailboxLagged>(&item))
                out.push_back("lost " + std::to_string(lag->missed));
            else
                co_return out;
        }
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"lost 3", "3", "4"}));
    EXPECT_EQ(box.lost(), 3u);
    EXPECT_FALSE(box.push(9));  // the sender side is closed
}
