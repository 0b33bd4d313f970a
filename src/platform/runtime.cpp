#include "platform/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/log.hpp"
#include "core/log_file.hpp"
#include "platform/backend_error.hpp"

namespace pelunox::platform {

namespace {
void* run_worker(void* arg)
{
    ::pthread_setname_np(::pthread_self(), "pelunox-worker");
    auto* io = static_cast<boost::asio::io_context*>(arg);
    while (true) {
        try {
            io->run();
            break;
        } catch (const std::exception& e) {
            // A task that threw: record it and keep the worker going.
            record_panic(e.what());
            log::linef("runtime", "a task failed: {}", e.what());
        }
    }
    return nullptr;
}
}  // namespace

Runtime::Runtime(unsigned threads, unsigned first) : work_(boost::asio::make_work_guard(io_))
{
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    wanted_ = threads;
    std::lock_guard lock(mu_);
    start_threads(first == 0 ? threads : std::min(first, threads));
}

void Runtime::start_rest()
{
    rest_started_.store(true);
    std::lock_guard lock(mu_);
    if (!stopped_ && threads_.size() < wanted_)
        start_threads(wanted_ - static_cast<unsigned>(threads_.size()));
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
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, kStackSize);
    for (unsigned i = 0; i < count; ++i) {
        pthread_t t;
        if (::pthread_create(&t, &attr, run_worker, &io_) != 0) {
            log::error("", "pelunox: cannot start the runtime's threads");
            std::abort();
        }
        threads_.push_back(t);
    }
    ::pthread_attr_destroy(&attr);
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::stop()
{
    std::vector<pthread_t> threads;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        threads.swap(threads_);
    }
    work_.reset();
    io_.stop();
    for (auto t : threads)
        ::pthread_join(t, nullptr);
}

}  // namespace pelunox::platform
