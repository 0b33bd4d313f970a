#include "core/blocking.hpp"

namespace pelunox {

boost::asio::thread_pool& blocking_pool()
{
    // Never destroyed: a job may still be running while the process exits.
    static auto* pool = new boost::asio::thread_pool(16);
    return *pool;
}

}  // namespace pelunox
