#pragma once
// The multi-thread asynchronous runtime of the manager and web roles: one
// io_context run by a pool of threads with 16 MiB stacks each. A role that
// must answer soon after its start can have the pool start with a few
// threads and add the rest while it comes up (start_rest). A thread idle
// after work hands its place to a fresh one, which gives back what the
// heap kept for it (core/heap_threads.hpp).

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/heap_threads.hpp"

namespace pelunox::platform {

class Runtime {
public:
    static constexpr std::size_t kStackSize = 16 * 1024 * 1024;

    // `threads` 0 takes the number of processors (at least 2). A `first`
    // between 1 and that number starts only that many threads now; the
    // others start with start_rest().
    explicit Runtime(unsigned threads = 0, unsigned first = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Starts the threads that the constructor left for later, from any
    // thread (one of the pool's too), after the context's strand mutexes,
    // which a runtime started whole makes in its constructor; does nothing
    // once the pool is complete or stopped.
    void start_rest();

    // Runs the pool's tasks on the calling thread as well (one at a time, on
    // its own stack) until start_rest() has been called or `done` returns
    // true: the first tasks of a role that starts on a few threads then
    // begin at once, without waiting for a new thread to be scheduled.
    void help_until_rest(const std::function<bool()>& done);

    // Stops the pool; tasks still running are dropped with the context.
    void stop();

private:
    void start_threads(unsigned count);

    std::mutex mu_;  // guards stopped_ and the starting of threads
    unsigned wanted_ = 0;
    bool stopped_ = false;
    std::atomic<bool> rest_started_{false};
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    RenewedThreads threads_;
};

}  // namespace pelunox::platform
