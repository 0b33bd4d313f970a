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
// is dropped, and a cancelled caller stops at its next wait. A caller left
// waiting when its loop ends goes with that loop's other work.
// Include this header only where coroutines are used: it pulls in Asio.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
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

// A body's value, or the exception it threw, as the pool hands it back.
template <typename Value>
struct BlockingOutcome {
    std::exception_ptr error;
    std::optional<Value> value;
};

// The caller's side of a running job: the channel it waits on and the
// caller's executor, for as long as it waits. The job reaches its caller
// only through this link, so a caller whose loop has ended (and dropped the
// waiting caller with its other work) is never resumed on, nor destroyed
// after, that loop.
template <typename Channel>
struct BlockingLink {
    std::mutex mu;
    Channel* waiting = nullptr;
    std::optional<boost::asio::any_io_executor> home;
};

template <typename Channel>
struct BlockingUnlink {
    std::shared_ptr<BlockingLink<Channel>> link;
    ~BlockingUnlink()
    {
        std::lock_guard lock(link->mu);
        link->waiting = nullptr;
        link->home.reset();
    }
};

}  // namespace detail

template <typename F>
Awaitable<std::invoke_result_t<F&>> run_blocking(F body)
{
    using Value = std::invoke_result_t<F&>;
    using Outcome = detail::BlockingOutcome<Value>;
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;
    auto home = co_await boost::asio::this_coro::executor;
    Channel done(home, 1);
    auto link = std::make_shared<detail::BlockingLink<Channel>>();
    link->waiting = &done;
    link->home = home;
    detail::BlockingUnlink<Channel> unlink{link};
    // The job owns the body and the link alone: it holds nothing of the
    // caller's loop, and the body goes on the pool's thread when it ends.
    // The outcome is put into the channel on the caller's loop, never from
    // the pool's thread: a loop being destroyed takes its channels' waiting
    // callers out before it destroys them, and a value sent from another
    // thread in between would complete a wait that is no longer there. A
    // delivery posted then goes with the loop's other queued work.
    boost::asio::post(blocking_pool(), [body = std::move(body), link]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(body());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        std::lock_guard lock(link->mu);
        if (!link->waiting)
            return;
        boost::asio::post(*link->home, [link, outcome = std::move(outcome)]() mutable {
            std::lock_guard lock(link->mu);
            if (link->waiting)
                link->waiting->try_send(boost::system::error_code{}, std::move(outcome));
        });
    });
    // The wait takes no cancellation slot of the caller: a cancelled caller
    // still gets the value of a job that has started, and stops at its next
    // wait.
    auto [ec, out] = co_await done.async_receive(boost::asio::bind_cancellation_slot(
        boost::asio::cancellation_slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (ec)
        throw boost::system::system_error(ec);
    if (out.error)
        std::rethrow_exception(out.error);
    co_return std::move(*out.value);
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
