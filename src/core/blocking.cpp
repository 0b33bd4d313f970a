#include "core/blocking.hpp"

#include <cerrno>
#include <system_error>

#include <boost/asio/executor_work_guard.hpp>

#include "core/heap_threads.hpp"

namespace pelunox {

namespace {

constexpr unsigned kBlockingThreads = 16;

struct BlockingPool {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    RenewedThreads threads{io, {}};

    BlockingPool()
    {
        if (!threads.start(kBlockingThreads))
            throw std::system_error(errno, std::generic_category(), "cannot start the blocking pool's threads");
    }
};

}  // namespace

boost::asio::io_context& blocking_pool()
{
    // Never destroyed: a job may still be running while the process exits.
    static auto* pool = new BlockingPool();
    return pool->io;
}

}  // namespace pelunox
