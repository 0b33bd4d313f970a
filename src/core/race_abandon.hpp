#pragma once
// race_abandon: runs work until it finishes or a token is cancelled,
// whichever comes first; on cancel the work is abandoned (it keeps running
// detached and its result is dropped), so a stuck provider stream, tool or
// code action never holds up an interruption.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/awaitable.hpp"
#include "core/cancel_token.hpp"

namespace pelunox {

namespace asio = boost::asio;

// Runs `work` and returns its value, or nothing when `token` is cancelled
// first. An exception thrown by the work is rethrown here.
template <typename T>
Awaitable<std::optional<T>> race_abandon(Awaitable<T> work, CancelToken token)
{
    auto ex = co_await asio::this_coro::executor;
    using Outcome = std::optional<T>;
    struct State {
        explicit State(Executor e) : done(e, 2) {}
        asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, Outcome)> done;
    };
    auto state = std::make_shared<State>(ex);
    if (token.cancelled())
        co_return std::nullopt;
    asio::co_spawn(ex, std::move(work), [state](std::exception_ptr e, T value) {
        state->done.try_send(boost::system::error_code{}, e, e ? Outcome{} : Outcome(std::move(value)));
    });
    CancelScope on_cancel(token, [state] { state->done.try_send(boost::system::error_code{}, nullptr, Outcome{}); });
    auto [error, value] = co_await state->done.async_receive(asio::use_awaitable);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(value);
}

}  // namespace pelunox
