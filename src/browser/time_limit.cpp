#include "browser/time_limit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::browser::detail {

boost::asio::awaitable<bool> ended_within(boost::asio::awaitable<void> work, std::chrono::milliseconds limit)
{
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto expiry = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto outcome = co_await (std::move(work) || std::move(expiry));
    co_return outcome.index() == 0;
}

}  // namespace pelunox::browser::detail
