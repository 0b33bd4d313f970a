#include "plugins/start_gate.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::plugins {

namespace asio = boost::asio;

using BellChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct StartGate::Bell : BellChannel {
    Bell(const asio::any_io_executor& ex, std::size_t capacity) : BellChannel(ex, capacity) {}
};

asio::awaitable<StartGate::Pass> StartGate::enter()
{
    auto ex = co_await asio::this_coro::executor;
    auto bell = std::make_shared<Bell>(ex, 1);
    {
        std::lock_guard lock(mu_);
        if (!busy_) {
            busy_ = true;
            co_return Pass(this);
        }
        waiters_.push_back(bell);
    }
    // The leaving holder rings the bell and hands the gate over (busy stays
    // set); a ring before this wait is kept by the channel.
    boost::system::error_code ec;
    co_await bell->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    co_return Pass(this);
}

void StartGate::leave()
{
    std::lock_guard lock(mu_);
    while (!waiters_.empty()) {
        std::shared_ptr<Bell> next = waiters_.front().lock();
        waiters_.pop_front();
        if (next && next->try_send(boost::system::error_code{}))
            return;
    }
    busy_ = false;
}

}  // namespace pelunox::plugins
