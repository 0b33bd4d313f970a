#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <vector>
#include <memory>
#include <string>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/block_on.hpp"
#include "core/clock.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

struct Case {
    std::string name;
    std::function<std::shared_ptr<Clock>()> make;
};

std::vector<Case> clocks()
{
    return {{"system", [] { return std::make_shared<SystemClock>(); }},
            {"manual", [] { return std::make_shared<ManualClock>(); }},
            {"stepped", [] {
                 // Far enough ahead for the short wait to end on its own.
                 auto c = std::make_shared<SteppedClock>(Clock::WallTime(std::chrono::hours(24)));
                 return c;
             }}};
}

// Work that wins the race at once, after one turn of the loop.
Awaitable<int> quick_work()
{
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 7;
}

// The race of a stream's wait or a review's time limit: the work against a
// wait of `limit`; answers which finished first, the wait's failure and its
// answer.
Awaitable<std::tuple<std::size_t, std::exception_ptr, bool>> race(Clock& clock, Clock::Duration limit)
{
    auto ex = co_await asio::this_coro::executor;
    auto [order, work_error, value, wait_error, waited] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, quick_work(), asio::deferred),
                                                         asio::co_spawn(ex, clock.wait(limit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)work_error;
    (void)value;
    co_return std::make_tuple(order[0], wait_error, waited);
}

}  // namespace

TEST(ClockWait, AnswersWhetherTheWholeTimePassedAndThrowsNothingWhenItLosesARace)
{
    for (const auto& c : clocks()) {
        SCOPED_TRACE(c.name);
        auto clock = c.make();
        if (c.name == "stepped") {
            // A stepped clock's wait ends once the clock is moved past it.
            auto stepped = std::static_pointer_cast<SteppedClock>(clock);
            LoopThread loop;
            std::thread mover([&] {
                while (stepped->sleeps_started() == 0)
                    std::this_thread::sleep_for(1ms);
                stepped->advance(10ms);
            });
            EXPECT_TRUE(loop.run(clock->wait(5ms)));
            mover.join();
        } else {
            EXPECT_TRUE(block_on(clock->wait(5ms)));
        }

        // Cancelled by the work that finished first: false, no failure, and
        // a manual clock moves no time for it.
        auto [first, failure, waited] = block_on(race(*clock, 10min));
        EXPECT_EQ(first, 0u);
        EXPECT_FALSE(failure);
        EXPECT_FALSE(waited);
        if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock))
            EXPECT_LT(manual->elapsed(), 10min);
    }
}
