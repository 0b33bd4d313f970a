#include "core/heap_threads.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "core/heap.hpp"

namespace pelunox {

// Made once per place in the pool, by the thread that starts the pool's
// threads, and handed from each thread to its successor: a renewal takes
// nothing from the heap arena of the thread that ends.
struct RenewedThreads::Start {
    RenewedThreads* owner;
    // The thread this one takes the place of, which it joins first.
    std::optional<pthread_t> predecessor;
};

RenewedThreads::RenewedThreads(boost::asio::io_context& io, Options options) : io_(io), options_(std::move(options)) {}

RenewedThreads::~RenewedThreads() { join(); }

bool RenewedThreads::launch(Start* start, pthread_t& thread)
{
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    if (options_.stack_size != 0)
        ::pthread_attr_setstacksize(&attr, options_.stack_size);
    const int failed = ::pthread_create(&thread, &attr, &RenewedThreads::thread_main, start);
    ::pthread_attr_destroy(&attr);
    if (failed != 0)
        errno = failed;  // for the caller's message
    return failed == 0;
}

bool RenewedThreads::start(unsigned count)
{
    std::lock_guard lock(mu_);
    for (unsigned i = 0; i < count; ++i) {
        if (joining_)
            return false;
        pthread_t t;
        auto* start = new Start{this, std::nullopt};
        if (!launch(start, t)) {
            delete start;
            return false;
        }
        threads_.push_back(t);
    }
    return true;
}

std::size_t RenewedThreads::size() const
{
    std::lock_guard lock(mu_);
    return threads_.size();
}

void RenewedThreads::join()
{
    std::vector<pthread_t> threads;
    {
        std::lock_guard lock(mu_);
        joining_ = true;
        threads.swap(threads_);
    }
    // Each joins the one it took the place of before it serves, so these
    // joins wait for every thread that ever ran.
    for (auto t : threads)
        ::pthread_join(t, nullptr);
}

bool RenewedThreads::hand_over(Start* start)
{
    std::lock_guard lock(mu_);
    if (joining_)
        return false;
    const pthread_t self = ::pthread_self();
    auto at = std::find_if(threads_.begin(), threads_.end(), [&](pthread_t t) { return ::pthread_equal(t, self); });
    if (at == threads_.end())
        return false;
    pthread_t fresh;
    start->predecessor = self;
    if (!launch(start, fresh))
        return false;
    *at = fresh;
    return true;
}

void* RenewedThreads::thread_main(void* arg)
{
    auto* start = static_cast<Start*>(arg);
    RenewedThreads* owner = start->owner;
    if (start->predecessor) {
        // Nothing is allocated or freed before the join: the first block
        // this thread takes or frees ties it to a heap arena, which is then
        // the one the ended thread left, whose top still holds what that
        // thread freed last (its cache of blocks goes there as it ends).
        ::pthread_join(*start->predecessor, nullptr);
        give_back_arena_top();
    }
    if (owner->options_.name)
        ::pthread_setname_np(::pthread_self(), owner->options_.name);
    // Handed over, the successor has it now.
    if (!owner->serve(start))
        delete start;
    return nullptr;
}

bool RenewedThreads::serve(Start* start)
{
    bool worked = false;
    while (true) {
        try {
            while (!io_.stopped()) {
                if (io_.run_one_for(options_.idle) != 0)
                    worked = true;
                else if (worked && hand_over(start))
                    return true;
            }
            return false;
        } catch (const std::exception& e) {
            if (!options_.on_failure)
                throw;
            options_.on_failure(e);
            worked = true;
        }
    }
}

}  // namespace pelunox
