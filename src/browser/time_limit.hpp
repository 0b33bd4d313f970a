#pragma once
// Internal to the browser module: running an awaitable under a time limit.
// When the limit passes first the work is cancelled (its transfers stop)
// and nothing is returned.

#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::browser::detail {

template <typename T>
boost::asio::awaitable<std::optional<T>> within_limit(boost::asio::awaitable<T> work, std::chrono::milliseconds limit)
{
    using namespace boost::asio::experimental::awaitable_operators;
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, limit);
    auto expiry = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto raced = std::move(work) || std::move(expiry);
    auto outcome = co_await std::move(raced);
    if (outcome.index() != 0)
        co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
}

}  // namespace pelunox::browser::detail
