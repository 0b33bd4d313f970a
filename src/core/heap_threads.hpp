#pragma once
// Threads that run the tasks of one io_context, each handing its place to a
// fresh thread once it has gone idle after work.
//
// A thread that allocated keeps blocks of its own among the heap's live
// ones: glibc's per-thread cache of freed blocks (up to a few hundred KiB a
// thread) and what the thread_local scratch of the code it ran holds. They
// lie scattered between the blocks a burst of work freed and pin the pages
// around them, so that trimming hands back almost nothing of a pool's heaps
// once the work is over. A thread that ends frees them; the fresh thread
// that takes its place allocates from the heap arena it left, so the number
// of arenas stays what it was.
//
//   boost::asio::io_context io;
//   auto guard = boost::asio::make_work_guard(io);
//   RenewedThreads threads(io, {.name = "pelunox-worker"});
//   threads.start(8);
//   ...
//   guard.reset();
//   io.stop();
//   threads.join();

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace pelunox {

// How long a thread goes without a task, after doing some, before it hands
// its place to a fresh one: once per burst of work, not between its tasks.
inline constexpr std::chrono::milliseconds kIdleBeforeRenewal{2000};

class RenewedThreads {
public:
    struct Options {
        // The stack of each thread; 0: the system's default.
        std::size_t stack_size = 0;
        // The threads' name (at most 15 bytes), or none.
        const char* name = nullptr;
        // Gets what a task threw; the thread then goes on with the next.
        // None: the exception ends the process, as it would in io.run().
        std::function<void(const std::exception&)> on_failure;
        std::chrono::milliseconds idle = kIdleBeforeRenewal;
    };

    RenewedThreads(boost::asio::io_context& io, Options options);
    // Joins the threads (join()): stop the context first.
    ~RenewedThreads();
    RenewedThreads(const RenewedThreads&) = delete;
    RenewedThreads& operator=(const RenewedThreads&) = delete;

    // Starts `count` threads more; false (errno set) when the system would
    // not start one, or after join(); those started until then run.
    bool start(unsigned count);
    // The threads running now.
    std::size_t size() const;
    // Waits until every thread has ended, which they do once the context
    // has stopped; none is started or renewed from the call on.
    void join();

private:
    struct Start;
    static void* thread_main(void* arg);
    // Serves until the context stops (false) or the thread has handed its
    // place to a successor, which then owns `start` (true).
    bool serve(Start* start);
    // Starts the calling thread's successor in its place with `start`, the
    // calling thread's; false when none could be started or the threads are
    // being joined.
    bool hand_over(Start* start);
    bool launch(Start* start, pthread_t& thread);

    boost::asio::io_context& io_;
    Options options_;
    mutable std::mutex mu_;  // guards threads_ and joining_
    std::vector<pthread_t> threads_;
    bool joining_ = false;
};

}  // namespace pelunox
