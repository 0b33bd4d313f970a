#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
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

}  // namespace
}  // namespace pelunox
