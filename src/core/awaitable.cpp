#include "core/awaitable.hpp"

#include <boost/asio/io_context.hpp>

namespace pelunox {

Executor idle_executor()
{
    // Never destroyed: a lock made on it may outlive every other static.
    static auto* idle = new boost::asio::io_context;
    return idle->get_executor();
}

}  // namespace pelunox
