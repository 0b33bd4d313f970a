#pragma once
// Hostile documents through the whole conversion, each in a child process
// of its own: a bomb fails with the limit it names (or, naming none,
// converts) before a runaway bound and in less than 1 GiB.

#include <cstdio>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "dedevi/child_run.hpp"
#include "dedevi/convert.hpp"

namespace pelunox::test {

struct ConversionBomb {
    std::string name;
    std::string bytes;
    dedevi::Format format;
    std::string limit;  // empty: the conversion succeeds
};

inline void expect_bombs_bounded(std::span<const ConversionBomb> bombs)
{
    // The time bound catches only a runaway; bench/dedevi reports figures.
    constexpr double kRunaway = 60.0;
    for (const auto& bomb : bombs) {
        ChildRun run = run_in_child([&] {
            auto result = dedevi::to_markdown_bytes(bomb.bytes, bomb.format);
            if (bomb.limit.empty())
                return result ? 0 : 3;
            if (result)
                return 2;
            return result.error().limit() == bomb.limit ? 0 : 4;
        });
        EXPECT_TRUE(run.exited) << bomb.name;
        EXPECT_EQ(run.code, 0) << bomb.name;
        EXPECT_LT(run.cpu_seconds, kRunaway) << bomb.name;
        EXPECT_LT(run.peak_rss_kb, 1024 * 1024) << bomb.name;
        std::printf("%s: %.2f s, peak %ld MiB\n", bomb.name.c_str(), run.seconds, run.peak_rss_kb / 1024);
    }
}

}  // namespace pelunox::test
