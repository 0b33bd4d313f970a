#pragma once
// The plain next-fire search: every candidate minute, local time from
// localtime_r. The reference the fast search is held to in the tests and
// the benchmark.

#include <time.h>

#include <chrono>
#include <optional>

#include "workflows/cron.hpp"

namespace pelunox::test {

inline std::optional<std::chrono::system_clock::time_point> reference_next_fire(
    const char* expr, std::chrono::system_clock::time_point after)
{
    using Clock = std::chrono::system_clock;
    auto cron = workflows::scheduler::parse_cron(expr);
    if (!cron)
        return std::nullopt;
    for (int i = 1; i <= 527040; ++i) {
        auto t = std::chrono::floor<std::chrono::minutes>(after) + std::chrono::minutes(i);
        time_t secs = Clock::to_time_t(t);
        if (Clock::from_time_t(secs) > t)
            --secs;
        struct tm tm {};
        localtime_r(&secs, &tm);
        if (workflows::scheduler::cron_matches(*cron, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min))
            return t;
    }
    return std::nullopt;
}

}  // namespace pelunox::test
