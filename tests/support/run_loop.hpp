#pragma once
// Runs a coroutine to its end on an event loop of its own, on the calling
// thread, for the blocking helpers of the tests: the loop runs until
// everything the coroutine started has ended. What it throws is thrown here.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "core/awaitable.hpp"
#include "http/http_io.hpp"

namespace pelunox::test {

namespace run_loop_detail {

template <typename T>
Awaitable<void> keep(Awaitable<T> work, std::optional<T>& out, std::exception_ptr& failure)
{
    try {
        out.emplace(co_await std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
}

inline Awaitable<void> keep_void(Awaitable<void> work, std::exception_ptr& failure)
{
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
}

}  // namespace run_loop_detail

template <typename T>
T run_loop(Awaitable<T> work)
{
    pelunox::http::EventLoop loop;
    std::optional<T> out;
    std::exception_ptr failure;
    pelunox::http::spawn(loop.executor(), run_loop_detail::keep(std::move(work), out, failure));
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_loop(Awaitable<void> work)
{
    pelunox::http::EventLoop loop;
    std::exception_ptr failure;
    pelunox::http::spawn(loop.executor(), run_loop_detail::keep_void(std::move(work), failure));
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
}

// As above, for work that needs the loop's executor to start with.
inline void run_loop(const std::function<Awaitable<void>(Executor)>& work)
{
    pelunox::http::EventLoop loop;
    std::exception_ptr failure;
    pelunox::http::spawn(loop.executor(), run_loop_detail::keep_void(work(loop.executor()), failure));
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace pelunox::test
