// Conversion inside a warm process, as the manager runs it for an agent:
// each file is converted once to open what it needs (libraries loaded on
// first use, the page cache filled), then timed over several runs; the
// median is printed in milliseconds, with the Markdown's size. Beside it,
// the resident memory that the file's first conversion adds to the process
// at its peak, with what the format loads when it is the first of its kind
// (for a PDF: the reader's library, poppler and its dependencies, poppler's
// global tables, about 7 MiB before any page is read), as in a manager's
// first such document; and what of it stays once the conversion is over
// (that loaded code and data, the heap the allocator keeps, and the
// Markdown itself, which the caller still holds then). Later
// conversions reuse the heap the first one left, so they add next to
// nothing. What a PDF's own pages take is the first figure less that of a
// small PDF converted first in the same process.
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

struct Added {
    long peak_kib = 0;  // at the conversion's peak
    long kept_kib = 0;  // once it is over
};

// The resident memory that `convert` adds at its peak and keeps: the
// kernel's peak mark is brought down to the present size first.
template <typename F>
Added added_by(F&& convert)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    convert();
    return {status_kib("VmHWM") - before, status_kib("VmRSS") - before};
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
        const Added first_added = added_by([&] { first = pelunox::dedevi::to_markdown(std::string_view(argv[f])); });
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
        std::printf("%s\t%.2f ms\t%zu bytes\tthe first conversion's peak added %ld KiB, %ld KiB kept after it\n",
                    argv[f], ms[ms.size() / 2], first->size(), first_added.peak_kib, first_added.kept_kib);
    }
    return 0;
}
