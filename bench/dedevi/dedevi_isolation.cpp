// What converting in a process of its own costs: each file converted in this
// process (as the manager did before) and through the converter's command
// (dedevi_child::to_markdown, as the manager does now), alternately, the
// median of each in milliseconds and their difference. Both are warm: each
// file is converted once either way before the timed runs (libraries
// loaded, the page cache filled). Then the command's runs again from a
// process holding 512 MiB of touched heap, as a manager that has been
// working does: starting a child must not cost more there.
//
//   dedevi_isolation [<runs> <file>...]   (alone: the small fixtures, 21 runs)
// The command is BUILD/pelunox-convert unless PELUNOX_CONVERTER names one.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dedevi/convert.hpp"
#include "dedevi_child/convert.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double median_ms(int runs, F&& convert)
{
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const auto started = Clock::now();
        convert();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Alone (make bench), the small fixtures.
    std::vector<std::string> files;
    for (int f = 2; f < argc; ++f)
        files.push_back(argv[f]);
    if (files.empty())
        files = {DEDEVI_FIXTURES_DIR "/sample.docx", DEDEVI_FIXTURES_DIR "/report.pdf"};
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    if (!std::getenv("PELUNOX_CONVERTER"))
        ::setenv("PELUNOX_CONVERTER", PELUNOX_CONVERT_EXE, 1);
    std::printf("command: %s\n", pelunox::dedevi_child::converter_command().value_or("(none)").c_str());
    std::printf("%-40s %12s %12s %10s %16s\n", "file", "in process", "own process", "cost", "own, 512 MiB up");
    struct Row {
        std::string name;
        double inside = 0, outside = 0;
    };
    std::vector<Row> rows;
    for (const std::string& path : files) {
        auto first = pelunox::dedevi::to_markdown(path);
        auto isolated = pelunox::dedevi_child::to_markdown(path);
        if (!first || !isolated || *first != *isolated) {
            std::fprintf(stderr, "%s: the two conversions differ or fail\n", path.c_str());
            return 1;
        }
        Row row{path.substr(path.rfind('/') + 1)};
        row.inside = median_ms(runs, [&] { (void)pelunox::dedevi::to_markdown(path); });
        row.outside = median_ms(runs, [&] { (void)pelunox::dedevi_child::to_markdown(path); });
        rows.push_back(row);
    }
    // A manager's worth of heap, every page of it touched.
    const size_t held = size_t(512) << 20;
    char* heap = static_cast<char*>(std::malloc(held));
    std::memset(heap, 1, held);
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string& path = files[r];
        const double big = median_ms(runs, [&] { (void)pelunox::dedevi_child::to_markdown(path); });
        std::printf("%-40s %9.2f ms %9.2f ms %+7.2f ms %13.2f ms\n", rows[r].name.c_str(), rows[r].inside,
                    rows[r].outside, rows[r].outside - rows[r].inside, big);
    }
    std::printf("(%d runs each, medians; heap held: %d)\n", runs, heap[held - 1]);
    std::free(heap);
    return 0;
}
