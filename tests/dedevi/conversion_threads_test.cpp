// Work handed to the converter's threads (as the manager hands a document
// tab's conversion): it runs off the caller's thread, on at most four
// threads, and a conversion it calls runs in place there.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

// Shared with the works, which may outlive a failed test.
struct Works {
    std::filesystem::path document;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int ended = 0;
    std::set<pid_t> threads;
    std::vector<std::string> results;
};

// Four works that convert at once hold all four threads: a conversion that
// waited for a thread of its own there would wait forever.
TEST(ConversionThreads, HandedWorkConvertsInPlaceOnAtMostFourThreads)
{
    test::TempDir dir;
    auto run = std::make_shared<Works>();
    run->document = dir.path() / "counts.csv";
    std::ofstream(run->document) << "name,count\nfirst,1\nsecond,2\n";
    const auto expected = to_markdown(run->document);
    ASSERT_TRUE(expected) << expected.error().display();

    constexpr int kWorks = 12;
    for (int i = 0; i < kWorks; ++i) {
        std::move_only_function<void()> work = [run] {
            {
                std::unique_lock lock(run->mutex);
                run->most = std::max(run->most, ++run->running);
                run->threads.insert(gettid());
                run->changed.notify_all();
                // The conversions below overlap: each starts once four works
                // run (or after a while, should fewer ever run at once).
                run->changed.wait_for(lock, std::chrono::seconds(2), [&] { return run->running >= 4; });
            }
            auto markdown = to_markdown(run->document);
            std::lock_guard lock(run->mutex);
            --run->running;
            ++run->ended;
            run->results.push_back(markdown ? *markdown : "failed: " + markdown.error().display());
            run->changed.notify_all();
        };
        ASSERT_TRUE(post_to_conversion_thread(work));
    }

    std::unique_lock lock(run->mutex);
    ASSERT_TRUE(run->changed.wait_for(lock, std::chrono::seconds(60), [&] { return run->ended == kWorks; }))
        << run->ended << " of " << kWorks << " works ended";
    EXPECT_EQ(run->most, 4);
    EXPECT_LE(run->threads.size(), 4u);
    EXPECT_EQ(run->threads.count(gettid()), 0u);
    for (const auto& result : run->results)
        EXPECT_EQ(result, *expected);
}

}  // namespace
}  // namespace pelunox::dedevi
