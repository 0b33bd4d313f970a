// The worker thread of a code action and its way back to the turn's event
// loop: the loop stays up for as long as the thread holds anything of the
// turn's, so an owner that destroys the loop once it runs out of work never
// pulls it from under the thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/code/code_worker.hpp"

namespace pelunox::agent {
namespace {

namespace asio = boost::asio;

// Something a job holds whose release takes a while, as the release of an
// interpreter or of a Tools copy may.
struct SlowToRelease {
    explicit SlowToRelease(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    SlowToRelease(const SlowToRelease&) = delete;
    SlowToRelease& operator=(const SlowToRelease&) = delete;
    ~SlowToRelease()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released->store(true);
    }
    std::shared_ptr<std::atomic<bool>> released;
};

TEST(WorkerThread, TheEventLoopOutlastsWhatTheJobHolds)
{
    auto released = std::make_shared<std::atomic<bool>>(false);
    std::optional<int> got;
    {
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                std::function<int()> job = [held = std::make_shared<SlowToRelease>(released)] { return 7; };
                got = co_await on_worker_thread<int>(std::move(job));
            },
            asio::detached);
        io.run();
        // The loop is destroyed right here, as the turn's owner does.
        EXPECT_TRUE(released->load()) << "the event loop ran out of work while the worker still held its job";
    }
    EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace pelunox::agent
