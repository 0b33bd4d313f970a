#pragma once
// async_receive: the next item of a Mailbox inside a coroutine.

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "core/awaitable.hpp"
#include "core/handoff.hpp"
#include "core/mailbox.hpp"

namespace pelunox {

namespace asio = boost::asio;

// The next item, lag notice or end of a mailbox, without holding a thread.
// One reader at a time; the mailbox must outlive the wait.
template <typename T, typename Token>
auto async_receive(Mailbox<T>& box, Token&& token)
{
    using Item = typename Mailbox<T>::Item;
    return async_detail::handoff<Item>(std::forward<Token>(token),
                                       [&box](auto deliver) { box.wait(std::move(deliver)); });
}

template <typename T>
Awaitable<typename Mailbox<T>::Item> receive(Mailbox<T>& box)
{
    return async_receive(box, asio::use_awaitable);
}

}  // namespace pelunox
