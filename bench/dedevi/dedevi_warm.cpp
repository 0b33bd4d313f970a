// Conversion inside a warm process, as the manager runs it for an agent:
// each file is converted once to open what it needs (libraries loaded on
// first use, the page cache filled), then timed over several runs; the
// median is printed in milliseconds, with the Markdown's size. Beside it,
// the resident memory that the file's first conversion adds to the process
// at its peak (with what the format loads, when it is the first of its
// kind, as in a manager's first such document). Later conversions reuse
// the heap the first one left, so they add next to nothing.
//
//   dedevi_warm <runs> <file>...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dedevi/convert.hpp"

namespace {

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":"))
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The resident memory that `convert` adds at its peak: the kernel's peak
// mark is brought down to the present size first.
template <typename F>
long added_peak_kib(F&& convert)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    convert();
    return status_kib("VmHWM") - before;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: dedevi_warm <runs> <file>...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    for (int f = 2; f < argc; ++f) {
        pelunox::dedevi::Expected<std::string> first = std::string();
        const long first_kib = added_peak_kib([&] { first = pelunox::dedevi::to_markdown(std::string_view(argv[f])); });
        if (!first) {
            std::printf("%s\terror: %s\n", argv[f], first.error().display().c_str());
            continue;
        }
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            auto markdown = pelunox::dedevi::to_markdown(std::string_view(argv[f]));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!markdown)
                return 1;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s\t%.2f ms\t%zu bytes\tthe first conversion's peak added %ld KiB\n", argv[f], ms[ms.size() / 2],
                    first->size(), first_kib);
    }
    return 0;
}
