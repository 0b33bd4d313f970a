#include "platform/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/strand.hpp>

#include "core/log.hpp"
#include "core/log_file.hpp"
#include "platform/backend_error.hpp"

namespace pelunox::platform {

namespace {
// A task that threw: recorded, and the worker goes on.
void task_failed(const std::exception& e)
{
    record_panic(e.what());
    log::linef("runtime", "a task failed: {}", e.what());
}

// Asio's strands of one context share a pool of 193 mutexes, each made the
// first time a new strand lands on its slot and kept as long as the
// context. Made by whichever worker happened to make that strand (one per
// accepted connection, one per HTTP client), the 40-byte mutexes lay one
// to a page across the workers' heaps, and those pages were never given
// back after the work. Made here, on the thread that makes the runtime and
// before its workers start, they sit side by side in that thread's heap. A
// strand lands on a slot at random: 2,500 of them fill all 193 but about
// once in 2,000 runtimes, and take a fraction of a millisecond: a runtime
// that starts with a few of its threads makes them with the rest, so that
// its first tasks (a manager's first health answer) do not wait for them.
void fill_strand_mutexes(boost::asio::io_context& io)
{
    for (int i = 0; i < 2500; ++i)
        (void)boost::asio::make_strand(io.get_executor());
}
}  // namespace

Runtime::Runtime(unsigned threads, unsigned first)
    : work_(boost::asio::make_work_guard(io_)),
      threads_(io_, {.stack_size = kStackSize, .name = "pelunox-worker", .on_failure = task_failed})
{
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    wanted_ = threads;
    const unsigned now = first == 0 ? threads : std::min(first, threads);
    if (now == threads)
        fill_strand_mutexes(io_);
    std::lock_guard lock(mu_);
    start_threads(now);
}

void Runtime::start_rest()
{
    rest_started_.store(true);
    std::lock_guard lock(mu_);
    if (!stopped_ && threads_.size() < wanted_) {
        fill_strand_mutexes(io_);
        start_threads(wanted_ - static_cast<unsigned>(threads_.size()));
    }
}

void Runtime::help_until_rest(const std::function<bool()>& done)
{
    while (!rest_started_.load() && !io_.stopped() && !done()) {
        try {
            io_.run_one_for(std::chrono::milliseconds(2));
        } catch (const std::exception& e) {
            record_panic(e.what());
            log::linef("runtime", "a task failed: {}", e.what());
        }
    }
}

void Runtime::start_threads(unsigned count)
{
    if (!threads_.start(count)) {
        log::error("", "pelunox: cannot start the runtime's threads");
        std::abort();
    }
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::stop()
{
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    work_.reset();
    io_.stop();
    threads_.join();
}

}  // namespace pelunox::platform
