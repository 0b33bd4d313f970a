#pragma once
// The time limits of the sign-in flows cancel for real. `within` runs the
// work on a strand of its own; when the limit passes first the caller gets
// nothing at once and the work is told to stop: its next wait ends with
// operation_aborted, so it unwinds there and drops what it holds (its
// verification claim, a browser it has not pooled yet).
//
//   auto opened = co_await within(open_window(...), kWindowLimit);
//   if (!opened) co_return fail(msg.login_window_timeout(app.title));

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::secretary::login {

namespace bounded_detail {

namespace asio = boost::asio;

template <typename T>
struct Run {
    explicit Run(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), done(ex, 1) {}
    asio::strand<asio::any_io_executor> strand;
    // Emitted on the strand only: the signal is not safe across threads.
    asio::cancellation_signal stop;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T>
asio::awaitable<void> run_into(std::shared_ptr<Run<T>> run, asio::awaitable<T> work)
{
    try {
        run->value.emplace(co_await std::move(work));
    } catch (...) {
        run->failure = std::current_exception();
    }
    run->done.try_send(boost::system::error_code{});
}

template <typename T>
void stop(const std::shared_ptr<Run<T>>& run)
{
    asio::post(run->strand, [run] { run->stop.emit(asio::cancellation_type::terminal); });
}

}  // namespace bounded_detail

// A limit that ends `limit` after it is first awaited.
inline boost::asio::awaitable<void> limit_after(std::chrono::milliseconds limit)
{
    namespace asio = boost::asio;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The work's value, or nothing when `limit` ended first (the work is then
// cancelled). An exception of the work is rethrown here.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> work, boost::asio::awaitable<void> limit)
{
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    using bounded_detail::Run;
    auto ex = co_await asio::this_coro::executor;
    auto run = std::make_shared<Run<T>>(ex);
    asio::co_spawn(run->strand, bounded_detail::run_into(run, std::move(work)),
                   asio::bind_cancellation_slot(run->stop.slot(), asio::detached));
    try {
        auto first = co_await (run->done.async_receive(asio::as_tuple(asio::use_awaitable)) || std::move(limit));
        if (first.index() == 0) {
            if (run->failure)
                std::rethrow_exception(run->failure);
            co_return std::move(run->value);
        }
    } catch (...) {
        bounded_detail::stop(run);
        throw;
    }
    bounded_detail::stop(run);
    co_return std::nullopt;
}

// The same with a limit of `limit` from now.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> work, std::chrono::milliseconds limit)
{
    co_return co_await within(std::move(work), limit_after(limit));
}

}  // namespace pelunox::secretary::login
