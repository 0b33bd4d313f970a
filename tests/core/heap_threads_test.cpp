// A pool thread gone idle after work hands its place to a fresh thread: what
// it held for itself (its thread_local scratch, the heap's cache of its freed
// blocks) is given back, the pool keeps its size and goes on serving, a
// thread that never worked stays, and join waits for every thread that ran.
// The fresh thread also hands back the free top of the heap arena it takes
// over from the one that ended.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/heap.hpp"
#include "core/heap_threads.hpp"
#include "support/sanitized.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdle = 150ms;

// Counts the thread_local scratch made and let go on pool threads.
std::atomic<int> scratch_made{0}, scratch_gone{0};

struct Scratch {
    std::string held = std::string(64 * 1024, 'x');
    Scratch() { ++scratch_made; }
    ~Scratch() { ++scratch_gone; }
};

void use_scratch()
{
    thread_local Scratch scratch;
    scratch.held[0] = 'y';
}

// Runs `task` on the pool and waits for its value.
template <typename F>
auto on_pool(boost::asio::io_context& io, F task)
{
    std::packaged_task<decltype(task())()> job(std::move(task));
    auto value = job.get_future();
    boost::asio::post(io, [&job] { job(); });
    if (value.wait_for(5s) != std::future_status::ready)
        throw std::runtime_error("the pool ran no task");
    return value.get();
}

// The kernel's ids of this process's threads; a thread's pthread_t can come
// back for the next thread, which gets its stack.
std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 5s)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (holds())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return holds();
}

// The resident kB of the mapping that holds `at`, from /proc/self/smaps;
// -1 when none does.
long resident_kb_around(const void* at)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = lo <= address && address < hi;
            continue;
        }
        if (inside && line.starts_with("Rss:"))
            return std::atol(line.c_str() + 4);
    }
    return -1;
}

struct Pool {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    RenewedThreads threads;

    explicit Pool(RenewedThreads::Options options) : threads(io, std::move(options)) {}
    ~Pool() { stop(); }
    void stop()
    {
        work.reset();
        io.stop();
        threads.join();
    }
};

}  // namespace

TEST(RenewedThreads, AThreadIdleAfterWorkGivesBackWhatItHeldAndAFreshOneServes)
{
    scratch_made = scratch_gone = 0;
    Pool pool({.name = "test-renewed", .idle = kIdle});
    ASSERT_TRUE(pool.threads.start(1));
    const pid_t first = on_pool(pool.io, [] {
        use_scratch();
        return ::gettid();
    });
    EXPECT_EQ(scratch_made, 1);
    // Busy, it keeps what it holds; idle, it gives it back.
    EXPECT_EQ(scratch_gone, 0);
    EXPECT_TRUE(eventually([] { return scratch_gone == 1; }));
    EXPECT_EQ(pool.threads.size(), 1u);
    const auto [second, name] = on_pool(pool.io, [] {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        return std::pair{::gettid(), std::string(name)};
    });
    EXPECT_NE(first, second) << "the task ran on the thread that went idle";
    EXPECT_EQ(name, "test-renewed");
}

TEST(RenewedThreads, AThreadKeepsItsPlaceWhileTasksComeAndWhileItHasDoneNone)
{
    Pool pool({.idle = kIdle});
    ASSERT_TRUE(pool.threads.start(1));
    // Tasks closer together than the idle time: one thread serves them all.
    std::set<pid_t> ran_on;
    for (int i = 0; i < 8; ++i) {
        ran_on.insert(on_pool(pool.io, [] { return ::gettid(); }));
        std::this_thread::sleep_for(kIdle / 3);
    }
    EXPECT_EQ(ran_on.size(), 1u);
    // Then it goes; the fresh thread has done nothing and stays, however
    // long nothing comes.
    EXPECT_TRUE(eventually([&] { return !thread_ids().contains(std::to_string(*ran_on.begin())); }));
    const auto after_renewal = thread_ids();
    std::this_thread::sleep_for(kIdle * 4);
    EXPECT_EQ(thread_ids(), after_renewal);
    EXPECT_EQ(pool.threads.size(), 1u);
}

TEST(RenewedThreads, AFailedTaskGoesToItsHandlerAndThePoolServesOn)
{
    std::atomic<int> failures{0};
    std::string what;
    Pool pool({.on_failure =
                   [&](const std::exception& e) {
                       what = e.what();
                       ++failures;
                   },
               .idle = kIdle});
    ASSERT_TRUE(pool.threads.start(2));
    boost::asio::post(pool.io, [] { throw std::runtime_error("the task failed"); });
    EXPECT_TRUE(eventually([&] { return failures == 1; }));
    EXPECT_EQ(what, "the task failed");
    EXPECT_EQ(on_pool(pool.io, [] { return 7; }), 7);
    EXPECT_EQ(pool.threads.size(), 2u);
}

TEST(RenewedThreads, JoinWaitsForEveryThreadThatRanAndStartsNoneAfter)
{
    scratch_made = scratch_gone = 0;
    Pool pool({.idle = 20ms});
    ASSERT_TRUE(pool.threads.start(4));
    // Bursts a little apart: threads go and come throughout.
    std::atomic<int> served{0};
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 8; ++i)
            boost::asio::post(pool.io, [&] {
                use_scratch();
                ++served;
            });
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(eventually([&] { return served == 80; }));
    EXPECT_EQ(pool.threads.size(), 4u);
    pool.stop();
    // Every thread has ended, its scratch with it, the renewed ones too.
    EXPECT_GT(scratch_made, 4);
    EXPECT_EQ(scratch_gone, scratch_made.load());
    EXPECT_EQ(pool.threads.size(), 0u);
    EXPECT_FALSE(pool.threads.start(1));
}

TEST(RenewedThreads, TheFreshThreadHandsBackTheFreeTopOfTheArenaTheEndedOneLeft)
{
    if (pelunox::test::kSanitizedHeap)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's heap";
    // As the manager keeps it: 16 MiB of freed top kept for reuse, which an
    // arena of threads would otherwise hold for good once its thread ends.
    keep_freed_memory();
    Pool pool({.idle = kIdle});
    ASSERT_TRUE(pool.threads.start(1));
    // The arena as the thread found it (one that ran before may hold blocks
    // still in use, and the pages around them).
    const long found_kb = resident_kb_around(on_pool(pool.io, [] {
        void* volatile block = std::malloc(64);
        std::free(block);
        return static_cast<const void*>(block);
    }));
    // Then a burst of blocks below the size glibc maps on their own, all freed:
    // they fall back into the top of the thread's arena. The task allocates
    // nothing else meanwhile, which would lie above them.
    const void* arena = on_pool(pool.io, [] {
        std::vector<void*> blocks(40);
        for (auto& b : blocks) {
            b = std::malloc(60000);
            std::memset(b, 1, 60000);
        }
        const void* at = blocks.back();
        for (void* b : blocks)
            std::free(b);
        return at;
    });
    const long busy_kb = resident_kb_around(arena);
    ASSERT_GE(busy_kb, 2000) << "the blocks did not come from one arena";
    // With the top pad glibc keeps too (128 KiB), it would stay above this.
    long resident = -1;
    EXPECT_TRUE(eventually([&] {
        resident = resident_kb_around(arena);
        return resident >= 0 && resident <= found_kb + 32;
    })) << resident << " kB stay resident in the arena, " << found_kb << " before the burst";
    EXPECT_EQ(on_pool(pool.io, [] { return 7; }), 7);
}
