// The memory bound that the conversions running at once share, driven by
// memory this process really holds (touched pages, which the bound reads
// from the process's resident set): beside the oldest conversion the others
// wait while they hold more than the room, a cancelled one stops
// waiting at once, the oldest past the bound has the youngest start again,
// and the oldest alone past it fails.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dedevi/conversion.hpp"
#include "dedevi/sizes.hpp"
#include "support/sanitized.hpp"

namespace pelunox::dedevi {
namespace {

using conversion::Budget;
using namespace std::chrono_literals;

// `size` bytes, every page touched.
std::unique_ptr<char[]> hold(size_t size)
{
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    std::memset(bytes.get(), 1, size);
    // An optimising compiler may otherwise leave out a block only written
    // and freed, and the memory would never be held.
    asm volatile("" : : "r"(bytes.get()) : "memory");
    return bytes;
}

// What the threads of a test did, in order.
struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> done;

    void add(std::string step)
    {
        std::lock_guard lock(mutex);
        done.push_back(std::move(step));
        changed.notify_all();
    }
    bool wait_for(size_t count, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done.size() >= count; });
    }
    std::vector<std::string> list()
    {
        std::lock_guard lock(mutex);
        return done;
    }
};

std::string outcome(const Expected<void>& result) { return result ? "ok" : result.error().display(); }

TEST(SharedConversionBudget, BesideTheOldestConversionsWaitInOrderAndACancelledOneStops)
{
    if (test::kSanitizedHeap)
        GTEST_SKIP() << "the bound does not measure a sanitizer's heap";
    Steps steps;
    Budget oldest;
    ASSERT_TRUE(oldest.join());

    // Joined while there was room; it waits at its next check once the
    // oldest holds more than the room.
    std::atomic<bool> checking{false};
    std::thread beside([&] {
        Budget budget;
        EXPECT_TRUE(budget.join());
        steps.add("beside joined");
        while (!checking.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(2ms);  // past its next look
        steps.add("beside: " + outcome(budget.check_time()));
    });
    ASSERT_TRUE(steps.wait_for(1));
    auto held = hold(conversion::shared_memory_room + 64 * kMiB);
    checking = true;

    std::atomic<bool> cancel{false};
    std::vector<std::thread> joining;
    const auto join_as = [&](std::string name, const std::atomic<bool>* flag) {
        joining.emplace_back([&steps, name, flag] {
            Budget budget(flag);
            steps.add(name + ": " + outcome(budget.join()));
        });
        std::this_thread::sleep_for(50ms);  // the next comes after it
    };
    join_as("first", nullptr);
    join_as("cancelled", &cancel);
    join_as("last", nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(steps.list().size(), 1u) << "nobody may go on while the oldest holds more than the room";

    cancel = true;
    ASSERT_TRUE(steps.wait_for(2, 2s));
    const std::string cancelled = "cancelled: resource limit exceeded (max_conversion_time): conversion cancelled";
    EXPECT_EQ(steps.list().back(), cancelled);

    held.reset();
    ASSERT_TRUE(steps.wait_for(5));
    beside.join();
    for (auto& thread : joining)
        thread.join();
    // They leave the wait in order, but each tells of it on its own thread
    // afterwards: the order of the telling is the scheduler's.
    auto done = steps.list();
    std::sort(done.begin() + 2, done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"beside joined", cancelled, "beside: ok", "first: ok", "last: ok"}));
}

TEST(SharedConversionBudget, TheOldestPastTheBoundHasTheYoungestStartAgainAndAloneFails)
{
    if (test::kSanitizedHeap)
        GTEST_SKIP() << "the bound does not measure a sanitizer's heap";
    Steps steps;
    Budget oldest;
    ASSERT_TRUE(oldest.join());

    std::thread youngest([&] {
        Budget budget;
        EXPECT_TRUE(budget.join());
        auto built = hold(200 * kMiB);
        steps.add("youngest built");
        // Goes on building until a check tells it to start again.
        Expected<void> checked;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while ((checked = budget.check_time()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        steps.add("youngest: " + outcome(checked));
        EXPECT_TRUE(budget.evicted());
        built.reset();
        budget.leave();
        budget.restart();
        EXPECT_FALSE(budget.evicted());
        steps.add("youngest joined again: " + outcome(budget.join()));
    });
    ASSERT_TRUE(steps.wait_for(1));
    // Together past the bound: the oldest goes on once the youngest left.
    auto held = hold(size_t(conversion::shared_memory_bound) - 100 * kMiB);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(outcome(oldest.check_time()), "ok");
    ASSERT_TRUE(steps.wait_for(2));
    EXPECT_EQ(steps.list()[1], "youngest: resource limit exceeded (memory): the conversion starts again once there "
                               "is room");

    // Alone past the bound (the youngest waits to join again): it fails.
    auto more = hold(200 * kMiB);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(outcome(oldest.check_time()), "resource limit exceeded (memory): the conversion ran out of memory");
    EXPECT_EQ(steps.list().size(), 2u) << "the youngest joined again while the oldest held more than the room";
    more.reset();
    held.reset();
    oldest.leave();
    ASSERT_TRUE(steps.wait_for(3));
    youngest.join();
    EXPECT_EQ(steps.list()[2], "youngest joined again: ok");
}

// The resident set read again and again follows what the process holds
// and gives back; a child forked after the parent's first look reads its
// own, not the parent's.
TEST(SharedConversionBudget, TheResidentSetReadAgainFollowsThisProcessAndAForkedChildsOwn)
{
    if (test::kSanitizedHeap)
        GTEST_SKIP() << "the bound does not measure a sanitizer's heap";
    const uint64_t before = conversion::resident_bytes();
    ASSERT_GT(before, 0u);
    {
        const auto held = hold(64 * kMiB);
        EXPECT_GE(conversion::resident_bytes(), before + 60 * kMiB);
    }
    EXPECT_LT(conversion::resident_bytes(), before + 32 * kMiB);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint64_t start = conversion::resident_bytes();
        const auto held = hold(64 * kMiB);
        ::_exit(start > 0 && conversion::resident_bytes() >= start + 60 * kMiB ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read a resident set not its own";
}

}  // namespace
}  // namespace pelunox::dedevi
