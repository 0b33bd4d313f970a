#pragma once
// The multi-thread asynchronous runtime of the manager and web roles: one
// io_context run by a pool of threads with 16 MiB stacks each.

#include <pthread.h>

#include <cstddef>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pelunox::platform {

class Runtime {
public:
    static constexpr std::size_t kStackSize = 16 * 1024 * 1024;

    // `threads` 0 takes the number of processors (at least 2).
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Stops the pool; tasks still running are dropped with the context.
    void stop();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<pthread_t> threads_;
};

}  // namespace pelunox::platform
