// Conversion inside a warm process, as the manager runs it for an agent:
// each file is converted once to open what it needs (libraries loaded on
// first use, the page cache filled), then timed over several runs; the
// median is printed in milliseconds, with the Markdown's size.
//
//   dedevi_warm <runs> <file>...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dedevi/convert.hpp"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: dedevi_warm <runs> <file>...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    for (int f = 2; f < argc; ++f) {
        auto first = pelunox::dedevi::to_markdown(std::string_view(argv[f]));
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
        std::printf("%s\t%.2f ms\t%zu bytes\n", argv[f], ms[ms.size() / 2], first->size());
    }
    return 0;
}
