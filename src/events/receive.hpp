#pragma once
// Waiting for the next event of a Receiver inside an Asio coroutine:
//   while (auto e = co_await events::next(rx)) { ... }
// The result is null when the stream has ended (unsubscribed, closed, or the
// bus is gone). The coroutine resumes on its own executor. Include this only
// where coroutines are used: it pulls in Asio.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "events/bus.hpp"

namespace pelunox::events {

template <typename Token>
auto async_next(const Receiver& rx, Token&& token)
{
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void(EventPtr)>(
        [box = rx.mailbox()](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            // Keep the executor's work count up while the wait is pending.
            auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
            auto deliver = [h = std::move(handler), work = std::move(work)](EventPtr e) mutable {
                asio::post(work, [h = std::move(h), e = std::move(e)]() mutable { std::move(h)(std::move(e)); });
            };
            if (!box) {
                deliver(nullptr);
                return;
            }
            box->wait(std::move(deliver));
        },
        token);
}

inline boost::asio::awaitable<EventPtr> next(const Receiver& rx)
{
    return async_next(rx, boost::asio::use_awaitable);
}

}  // namespace pelunox::events
