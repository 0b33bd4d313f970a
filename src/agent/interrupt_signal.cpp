/*
 * Polls the turn's cancel flag on the awaiting coroutine's own executor and completes when it is
 * set.
 */
#include "agent/interrupt_signal.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::agent {

boost::asio::awaitable<void> interrupt_fired(CancelToken flag)
{
    auto ex = co_await boost::asio::this_coro::executor;
    while (!flag.cancelled()) {
        boost::asio::steady_timer timer(ex, std::chrono::milliseconds(100));
        // Suspends only this coroutine between reads; the thread stays free.
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace pelunox::agent
