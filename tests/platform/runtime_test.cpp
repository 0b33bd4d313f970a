// The runtime's pool started with a few threads: the thread that made it
// helps until the rest is started, the pool then has all its threads, and it
// stops whoever started the rest.

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/runtime.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

// Posts `count` tasks that each wait up to `limit` until all of them run at
// once; true when they did, which takes `count` threads.
bool runs_side_by_side(platform::Runtime& runtime, unsigned count, std::chrono::milliseconds limit = 3s)
{
    auto running = std::make_shared<std::atomic<unsigned>>(0);
    auto met = std::make_shared<std::atomic<unsigned>>(0);
    auto ended = std::make_shared<std::atomic<unsigned>>(0);
    for (unsigned i = 0; i < count; ++i)
        boost::asio::post(runtime.context(), [running, met, ended, count, limit] {
            running->fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + limit;
            while (running->load() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            if (running->load() >= count)
                met->fetch_add(1);
            ended->fetch_add(1);
        });
    while (ended->load() < count)
        std::this_thread::sleep_for(1ms);
    return met->load() == count;
}

}  // namespace

TEST(Runtime, StartsWithItsFirstThreadsAndGrowsToAllOfThem)
{
    platform::Runtime runtime(4, 1);
    // One thread of its own: two tasks that wait for each other cannot
    // both run.
    EXPECT_FALSE(runs_side_by_side(runtime, 2, 200ms));
    runtime.start_rest();
    EXPECT_TRUE(runs_side_by_side(runtime, 4));
    runtime.start_rest();  // nothing more to start
    EXPECT_FALSE(runs_side_by_side(runtime, 5, 200ms));
    runtime.stop();
}

TEST(Runtime, TheMakingThreadHelpsUntilTheRestStarts)
{
    platform::Runtime runtime(3, 1);
    const auto self = ::pthread_self();
    std::mutex mu;
    std::set<bool> on_self;
    // The pool's one thread is kept busy, so the first task can only run
    // on the thread that helps; that task starts the rest of the pool,
    // after which the helper returns.
    std::promise<void> release, busy;
    auto released = release.get_future().share();
    boost::asio::post(runtime.context(), [released, &busy] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    boost::asio::post(runtime.context(), [&] {
        {
            std::lock_guard lock(mu);
            on_self.insert(::pthread_equal(::pthread_self(), self) != 0);
        }
        runtime.start_rest();
    });
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    bool given_up = false;
    runtime.help_until_rest([&] { return given_up = std::chrono::steady_clock::now() > give_up; });
    EXPECT_FALSE(given_up);
    EXPECT_EQ(on_self, (std::set<bool>{true}));
    release.set_value();
    // The pool has all three threads now.
    EXPECT_TRUE(runs_side_by_side(runtime, 3));
    runtime.stop();
}

TEST(Runtime, HelpingEndsWhenTheCallerIsDoneWithoutTheRest)
{
    platform::Runtime runtime(2, 1);
    std::atomic<bool> finished{false};
    boost::asio::post(runtime.context(), [&] { finished = true; });
    const auto began = std::chrono::steady_clock::now();
    runtime.help_until_rest([&] { return finished.load(); });
    EXPECT_TRUE(finished.load());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    runtime.stop();
    // A pool that was stopped starts nothing more.
    runtime.start_rest();
}

TEST(Runtime, StopsWhileOneOfItsThreadsStartsTheRest)
{
    for (int round = 0; round < 20; ++round) {
        platform::Runtime runtime(6, 1);
        boost::asio::post(runtime.context(), [&runtime] { runtime.start_rest(); });
        runtime.stop();
    }
}

// Strands a worker makes once the runtime runs (one per connection, one per
// HTTP client) leave nothing allocated for good in that worker's heap: the
// mutexes their context keeps for them were made with the runtime, or, in
// one that started with a part of its threads, with the rest of them.
class RuntimeStrands : public ::testing::TestWithParam<std::pair<unsigned, unsigned>> {};

TEST_P(RuntimeStrands, MadeByTheWorkersLeaveNothingBehind)
{
    const auto [threads, first] = GetParam();
    platform::Runtime runtime(threads, first);
    runtime.start_rest();
    auto made = [&](int count) {
        std::promise<size_t> in_use;
        boost::asio::post(runtime.context(), [&] {
            for (int i = 0; i < count; ++i)
                (void)boost::asio::make_strand(runtime.executor());
            in_use.set_value(mallinfo2().uordblks);
        });
        return in_use.get_future().get();
    };
    // The first batch settles what each worker's first allocations set up
    // (its heap, its cache of freed blocks), a task on every worker at
    // once; the second makes as many strands again, on whichever worker
    // takes it. A context whose mutexes were made one by one keeps a
    // 40-byte block for each of the 193 its strands met first: some 9 KB.
    std::latch started(threads), settled(threads);
    for (unsigned t = 0; t < threads; ++t)
        boost::asio::post(runtime.context(), [&] {
            started.arrive_and_wait();
            for (int i = 0; i < 10; ++i)
                (void)boost::asio::make_strand(runtime.executor());
            settled.count_down();
        });
    settled.wait();
    const size_t before = made(10);
    const size_t after = made(3000);
    EXPECT_LT(after, before + 3000) << "bytes in use before " << before << ", after " << after;
}

// Whole from the start, and one thread first with the other started later
// (as the manager starts).
INSTANTIATE_TEST_SUITE_P(Runtime, RuntimeStrands,
                         ::testing::Values(std::pair<unsigned, unsigned>{1, 0}, std::pair<unsigned, unsigned>{2, 1}));
