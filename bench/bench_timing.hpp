#pragma once
// What the timing programs under bench/ share: the median of a series, the
// time one call takes, and the machine's load average to print beside a
// figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace pelunox::bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The one-minute load average; 0 when it cannot be read.
inline double load_average()
{
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

}  // namespace pelunox::bench
