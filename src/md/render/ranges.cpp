/*
 * Chooses a thread count, cuts weighted items into consecutive ranges and runs a callback once for
 * each range. weighted_ranges returns one bound more than there are ranges, so run_ranges takes
 * that size less one.
 */
#include "md/render/ranges.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pelunox::md::render {

size_t render_threads()
{
    size_t processors = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
    // The machine's count, unless the process is held to fewer of them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        processors = static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::min(processors, kMostThreads);
}

std::vector<size_t> weighted_ranges(std::span<const size_t> weights, size_t parts)
{
    size_t total = 0;
    for (size_t w : weights)
        total += w;
    parts = std::max<size_t>(parts, 1);
    std::vector<size_t> bounds{0};
    size_t sum = 0;
    for (size_t i = 0; i + 1 < weights.size() && bounds.size() < parts; ++i) {
        sum += weights[i];
        // Whole-number division sets the target: weights {5, 1, 1, 1} in 2 parts total 8, so the
        // cut comes once the sum reaches 4, giving {0, 1, 4}.
        if (sum >= total / parts * bounds.size())
            bounds.push_back(i + 1);
    }
    bounds.push_back(weights.size());
    return bounds;
}

void run_ranges(size_t ranges, const std::function<void(size_t)>& work)
{
    std::vector<std::exception_ptr> errors(ranges);
    auto guarded = [&](size_t r) {
        try {
            work(r);
        } catch (...) {
            // An exception leaving a thread's function would end the program. Each range writes
            // its own slot, so no lock is needed.
            errors[r] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<size_t> here = {0};  // the ranges this thread renders
    for (size_t r = 1; r < ranges; ++r) {
        try {
            threads.emplace_back(guarded, r);
        } catch (const std::system_error&) {
            here.push_back(r);
        }
    }
    // Started after the threads, so that all work at once; the test below drops range 0 when
    // `ranges` is 0.
    for (const size_t r : here)
        if (r < ranges)
            guarded(r);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

}  // namespace pelunox::md::render
