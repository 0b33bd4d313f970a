#pragma once
// block_on: runs a coroutine to its end on the calling thread;
// LoopThread: an event loop on a thread of its own for plain threads
// that keep asynchronous objects between calls.

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/awaitable.hpp"

namespace pelunox {

namespace asio = boost::asio;

// Runs `work` on a private event loop on the calling thread until it ends:
// the bridge from plain threads (tests, tools) to the asynchronous API for
// work that leaves nothing bound to the loop behind (an object made there
// that outlives the call needs a LoopThread). Never call it on an I/O
// thread.
template <typename T>
T block_on(Awaitable<T> work)
{
    asio::io_context loop;
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            out.emplace(std::move(value));
    });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

// An event loop run by a thread of its own until the object goes. run()
// starts a coroutine there and blocks the calling thread until it ends;
// never call it from the loop's own thread.
class LoopThread {
public:
    LoopThread() : work_(asio::make_work_guard(loop_)), thread_([this] { loop_.run(); }) {}
    ~LoopThread()
    {
        loop_.stop();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    Executor executor() { return loop_.get_executor(); }

    template <typename T>
    T run(Awaitable<T> work)
    {
        return asio::co_spawn(loop_, std::move(work), asio::use_future).get();
    }

private:
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace pelunox
