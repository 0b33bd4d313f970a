#pragma once
// The two types every asynchronous interface of ours is written in: the
// coroutine a function returns and the executor it runs on. Headers name
// them through these aliases and include this file rather than Asio, so the
// network library stays an implementation detail of the sources and of the
// few headers of the runtime and network layer that wrap it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace pelunox {

// A coroutine of ours that ends with a T; co_await it inside another one.
template <typename T = void>
using Awaitable = boost::asio::awaitable<T>;

// What our coroutines, timers and sockets run on.
using Executor = boost::asio::any_io_executor;

// The executor of an event loop that is never run and lives as long as the
// process: for the locks of state made outside any runtime, whose waiters
// resume on executors of their own.
Executor idle_executor();

}  // namespace pelunox
