#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/blocking.hpp"

namespace pelunox {
namespace {

// A thread of its own that runs what is handed to it, as the converter's
// threads do; or, refusing, none.
class Worker {
public:
    explicit Worker(bool takes) : takes_(takes), thread_([this] { serve(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    bool hand_off(std::move_only_function<void()>& work)
    {
        if (!takes_)
            return false;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
        return true;
    }

    std::thread::id id() const { return thread_.get_id(); }

private:
    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const bool takes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    bool ending_ = false;
    std::thread thread_;
};

struct Seen {
    std::thread::id body;
    std::thread::id resumed;
    std::optional<std::string> value;
    std::optional<std::string> error;
};

// The body runs on the thread it was handed to (on the pool when it was
// refused), the caller resumes on its own loop's thread with the value or
// the body's exception.
TEST(RunHandedOff, BodyOnTheTakingThreadCallerOnItsOwn)
{
    for (bool takes : {true, false}) {
        for (bool throws : {false, true}) {
            SCOPED_TRACE(std::string(takes ? "taken" : "refused") + (throws ? ", throwing" : ""));
            Worker worker(takes);
            boost::asio::io_context io;
            Seen seen;
            auto caller = [&]() -> Awaitable<void> {
                auto body = [&]() -> std::string {
                    seen.body = std::this_thread::get_id();
                    if (throws)
                        throw std::runtime_error("the body failed");
                    return "made";
                };
                auto hand_off = [&](std::move_only_function<void()>& work) { return worker.hand_off(work); };
                try {
                    seen.value = co_await run_handed_off(hand_off, body);
                } catch (const std::runtime_error& e) {
                    seen.error = e.what();
                }
                seen.resumed = std::this_thread::get_id();
            };
            auto done = boost::asio::co_spawn(io, caller(), boost::asio::use_future);
            std::thread loop([&] { io.run(); });
            const auto loop_id = loop.get_id();
            ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            loop.join();
            done.get();

            EXPECT_EQ(seen.resumed, loop_id);
            EXPECT_NE(seen.body, loop_id);
            if (takes)
                EXPECT_EQ(seen.body, worker.id());
            else
                EXPECT_NE(seen.body, worker.id());
            EXPECT_EQ(seen.value, throws ? std::nullopt : std::optional<std::string>("made"));
            EXPECT_EQ(seen.error, throws ? std::optional<std::string>("the body failed") : std::nullopt);
        }
    }
}

// Runs `hook` while its loop is being destroyed: after the services made
// later than it (the channels' among them) have let go of their waiting
// operations, before the loop's queue is emptied.
struct ShutdownHook : boost::asio::execution_context::service {
    using key_type = ShutdownHook;
    static inline boost::asio::execution_context::id id;
    explicit ShutdownHook(boost::asio::execution_context& context) : service(context) {}
    void shutdown() override
    {
        if (hook)
            hook();
    }
    std::function<void()> hook;
};

// A body that ends while its caller's loop is being destroyed, the caller
// still waiting on it: its value goes with the loop, and nothing of the
// caller is touched from the pool's thread.
TEST(RunBlocking, ABodyEndingWhileItsLoopIsDestroyedGoesWithTheLoop)
{
    auto io = std::make_unique<boost::asio::io_context>();
    auto& hook = boost::asio::use_service<ShutdownHook>(*io);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started = false, ended = false;
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> held = owned;
    auto caller = [&](std::shared_ptr<int> owned) -> Awaitable<void> {
        co_await run_blocking([&] {
            started = true;
            released.wait();
            ended = true;
            return std::string("too late");
        });
        ADD_FAILURE() << "a caller whose loop is gone was resumed " << *owned;
    };
    boost::asio::co_spawn(*io, caller(std::move(owned)), boost::asio::detached);
    // The loop stops with the caller waiting on the pool.
    std::thread loop([&] { io->run(); });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    io->stop();
    loop.join();
    hook.hook = [&] {
        release.set_value();
        while (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The job hands its value on right after the body ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    io.reset();
    EXPECT_TRUE(held.expired()) << "the waiting caller outlived its loop";
}

}  // namespace
}  // namespace pelunox
