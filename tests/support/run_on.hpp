#pragma once
// Runs a coroutine to its end on the given event loop, on the calling
// thread, for tests whose clients and servers belong to that loop: the loop
// runs until it has nothing left to do. What the coroutine throws is thrown
// here.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/awaitable.hpp"

namespace pelunox::test {

template <typename T>
T run(boost::asio::io_context& io, Awaitable<T> work)
{
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

}  // namespace pelunox::test
