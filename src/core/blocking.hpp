#pragma once
// The process's pool for blocking work: calls that hold their thread (file
// and process work, libraries without an asynchronous interface, waits on
// other programs) run here, never on the threads of the asynchronous
// runtime.
//
//   auto url = co_await run_blocking([address] { return find_url(address); });
//
// The caller resumes on its own executor with the body's value; an
// exception thrown by the body is rethrown there. A body that has started
// runs to its end even when its caller was abandoned or cancelled; its value
// is dropped, and a cancelled caller stops at its next wait.
// Include this header only where coroutines are used: it pulls in Asio.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/awaitable.hpp"
#include "core/handoff.hpp"

namespace pelunox {

// Its threads are idle until work arrives; long blockers (questions to the
// user, shell commands, browser launches) share it, so it is generous. A
// thread idle after work hands its place to a fresh one, which gives back
// what the heap kept for it (core/heap_threads.hpp).
boost::asio::io_context& blocking_pool();

namespace detail {

// The body lives in this coroutine's frame, so an abandoned caller leaves
// it running safely.
template <typename F>
Awaitable<std::invoke_result_t<F&>> blocking_job(F body)
{
    co_return body();
}

}  // namespace detail

template <typename F>
Awaitable<std::invoke_result_t<F&>> run_blocking(F body)
{
    auto home = co_await boost::asio::this_coro::executor;
    // The job gets no cancellation slot of the caller: a cancelled job's
    // coroutine would throw on the pool's thread when it hands its value back.
    auto out = co_await boost::asio::co_spawn(
        blocking_pool().get_executor(), detail::blocking_job(std::move(body)),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_return out;
}

// Runs `body` as run_blocking does, on a thread that `hand_off` gives it to
// instead of the pool's: for work that runs on threads of its own (the
// converter's), so that it does not go through a pool thread that would
// only wait for one of those. `hand_off` takes a
// std::move_only_function<void()>& and returns whether a thread took it;
// when none did (none could be started), the body runs on the pool.
template <typename HandOff, typename F>
Awaitable<std::invoke_result_t<F&>> run_handed_off(HandOff hand_off, F body)
{
    using Value = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Value>, "run_handed_off hands back a value");
    struct Outcome {
        std::exception_ptr error;
        std::optional<Value> value;
    };
    auto out = co_await async_detail::handoff<Outcome>(boost::asio::use_awaitable, [&](auto deliver) {
        std::move_only_function<void()> job = [body = std::move(body), deliver = std::move(deliver)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(body());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            deliver(std::move(outcome));
        };
        if (!hand_off(job))
            boost::asio::post(blocking_pool(), std::move(job));
    });
    if (out.error)
        std::rethrow_exception(out.error);
    co_return std::move(*out.value);
}

}  // namespace pelunox
