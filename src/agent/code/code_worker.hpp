#pragma once
// Blocking work of the turn on a thread of its own, and the way back: a
// worker thread drives an asynchronous operation on the turn's executor
// (block_on). on_worker_thread: the caller's coroutine waits without holding
// an event-loop thread. The thread owns what the job
// captures and keeps the caller's executor busy until it has handed the
// result over, so a caller that stopped waiting never leaves it stranded.
// A job that throws gives nothing.
//
// The thread is never joined, so the event loop may run out of work, return
// and be destroyed the moment the thread stops counting as work on it. Hence
// the job's captures, the result and the channel (all of which may belong to
// the loop) are let go first, and giving up the work is the thread's last
// touch of the loop.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace pelunox::agent {

// Drives an asynchronous operation to its end on the calling (worker)
// thread: the operation runs on the turn's executor, the worker waits.
template <typename T>
T block_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> op)
{
    return boost::asio::co_spawn(ex, std::move(op), boost::asio::use_future).get();
}

template <typename T>
boost::asio::awaitable<std::optional<T>> on_worker_thread(std::function<T()> job)
{
    namespace asio = boost::asio;
    using Box = std::shared_ptr<std::optional<T>>;
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code, Box)>>(ex, 1);
    asio::any_io_executor work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    std::thread([done, work = std::move(work), job = std::move(job)]() mutable {
        auto box = std::make_shared<std::optional<T>>();
        try {
            box->emplace(job());
        } catch (...) {
            box->reset();
        }
        job = nullptr;
        done->try_send(boost::system::error_code{}, std::move(box));
        // Unless the caller still waits, this is the channel's last holder.
        done.reset();
        work = asio::any_io_executor();
    }).detach();
    Box box = co_await done->async_receive(asio::use_awaitable);
    co_return std::move(*box);
}

}  // namespace pelunox::agent
