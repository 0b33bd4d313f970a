#include "agent/code/code_worker.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace pelunox::agent::worker_detail {

namespace asio = boost::asio;

void drive(const Executor& ex, Awaitable<void> op) { asio::co_spawn(ex, std::move(op), asio::use_future).get(); }

Awaitable<void> on_own_thread(std::move_only_function<void()> job)
{
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(ex, 1);
    Executor work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    std::thread([done, work = std::move(work), job = std::move(job)]() mutable {
        job();
        job = nullptr;
        done->try_send(boost::system::error_code{});
        // Unless the caller still waits, this is the channel's last holder.
        done.reset();
        work = Executor();
    }).detach();
    co_await done->async_receive(asio::use_awaitable);
}

}  // namespace pelunox::agent::worker_detail
