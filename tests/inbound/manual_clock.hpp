#pragma once
// A pacer clock that moves only when the test says so. Everything runs on
// one event loop that the test drives: advance_to wakes the sleepers in
// the order of their deadlines, letting the loop run after each, so a woken
// task that sleeps again is woken in turn when its new deadline is due.

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"

namespace pelunox::inbound::test {

class ManualClock final : public Clock {
public:
    explicit ManualClock(boost::asio::io_context& io) : io_(io) {}

    TimePoint now() const override { return now_; }
    uint64_t wall_ms() const override
    {
        return 1'700'000'000'000ull +
               static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count());
    }

    boost::asio::awaitable<void> sleep(Duration d) override
    {
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, boost::asio::steady_timer::time_point::max());
        sleepers_.push_back({now_ + d, timer});
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }

    // Seconds since the clock began.
    long elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(now_ - start_).count(); }

    void run() { io_.restart(); io_.poll(); }

    void advance_to_second(long s) { advance_to(start_ + std::chrono::seconds(s)); }

    void advance_to(TimePoint t)
    {
        run();
        for (;;) {
            auto due = std::min_element(sleepers_.begin(), sleepers_.end(),
                                        [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
            if (due == sleepers_.end() || due->deadline > t)
                break;
            now_ = due->deadline;
            auto timer = due->timer;
            sleepers_.erase(due);
            timer->cancel();
            run();
        }
        now_ = t;
        run();
    }

private:
    struct Sleeper {
        TimePoint deadline;
        std::shared_ptr<boost::asio::steady_timer> timer;
    };
    boost::asio::io_context& io_;
    TimePoint start_ = TimePoint{} + std::chrono::hours(1000);
    TimePoint now_ = start_;
    std::vector<Sleeper> sleepers_;
};

}  // namespace pelunox::inbound::test
