#pragma once
// Waiting for the next event of a Receiver inside an Asio coroutine:
//   while (auto e = co_await events::next(rx)) { ... }
// The result is null when the stream has ended (unsubscribed, closed, or the
// bus is gone). The coroutine resumes on its own executor. Include this only
// where coroutines are used: it pulls in Asio.

#include <variant>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "events/bus.hpp"

namespace pelunox::events {

inline Awaitable<EventPtr> next(const Receiver& rx)
{
    // Keep the mailbox alive for the wait even if the receiver goes.
    std::shared_ptr<Mailbox> box = rx.mailbox();
    if (!box)
        co_return nullptr;
    auto item = co_await pelunox::receive(*box);
    // Event streams have no lag notices: an item or the end.
    if (auto* event = std::get_if<EventPtr>(&item))
        co_return std::move(*event);
    co_return nullptr;
}

}  // namespace pelunox::events
