// The fs tool's walks over a tree of 100,000 files against ripgrep on the
// same tree: file-name glob ("rg --files -g") and content search ("rg -n").
// The glob asks for 1,000 of the files, so the walk is not stopped early by
// its match cap. ripgrep runs both with its default threads and with one thread (-j1), as
// our walks are single-threaded.

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tools/fs.hpp"

namespace {

namespace sfs = std::filesystem;

const sfs::path& tree()
{
    static pelunox::test::TempDir dir;
    // A static's initialiser runs once per process, so the first benchmark to call tree() writes
    // the files and later calls only return the path. Callers take the path before their loop,
    // which keeps the building out of the timings.
    static bool built = [] {
        // 100 folders x 10 sub-folders x 100 files, about 1 KB each.
        std::string filler;
        for (int i = 0; i < 20; ++i)
            filler += "let value = compute(input, options); // ordinary line of code\n";
        for (int a = 0; a < 100; ++a) {
            for (int b = 0; b < 10; ++b) {
                sfs::path d = dir.path() / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
                sfs::create_directories(d);
                for (int f = 0; f < 100; ++f) {
                    // A running number over all the files, 0 to 99,999: a = 5, b = 0, f = 0 gives
                    // 5,000. Every 5,000th file gets the marker as its last line, so a full search
                    // counts 20 hits; f is 0 for each of them, so they are all a file0.rs.
                    int n = (a * 10 + b) * 100 + f;
                    // Numbers divisible by ten end in .rs, so file10.rs exists once in each of the
                    // 1,000 sub-folders.
                    std::ofstream out(d / ("file" + std::to_string(f) + (f % 10 == 0 ? ".rs" : ".txt")));
                    out << filler;
                    if (n % 5000 == 0)
                        out << "fn needle_marker() {}\n";
                }
            }
        }
        return true;
    }();
    (void)built;
    return dir.path();
}

void BM_glob_walk(benchmark::State& state)
{
    const auto& root = tree();
    for (auto _ : state) {
        std::vector<std::string> found;
        pelunox::tools::fs::glob_walk(root, root, "**/file10.rs", found, 0);
        benchmark::DoNotOptimize(found.data());
        state.counters["matches"] = static_cast<double>(found.size());
    }
}

void BM_search_walk(benchmark::State& state)
{
    const auto& root = tree();
    for (auto _ : state) {
        std::vector<pelunox::tools::fs::SearchHit> hits;
        // Made anew each round, like hits, so that no walk starts with what an earlier one left.
        size_t budget = SIZE_MAX;
        pelunox::tools::fs::search_walk(root, root, "needle_marker", nullptr, SIZE_MAX, hits, budget);
        state.counters["hits"] = static_cast<double>(hits.size());
    }
}

void BM_search_walk_regex(benchmark::State& state)
{
    const auto& root = tree();
    // Compiled once, outside the loop, while rg compiles its pattern again in each run. It matches
    // "needle_marker(", so it finds the same 20 lines as the plain search.
    re2::RE2 re("needle_[a-z]+\\(");
    for (auto _ : state) {
        std::vector<pelunox::tools::fs::SearchHit> hits;
        size_t budget = SIZE_MAX;
        pelunox::tools::fs::search_walk(root, root, "", &re, SIZE_MAX, hits, budget);
        state.counters["hits"] = static_cast<double>(hits.size());
    }
}

void run_rg(benchmark::State& state, const std::string& args)
{
    const auto& root = tree();
    std::string cmd = "cd '" + root.string() + "' && rg " + args + " > /dev/null";
    if (std::system("command -v rg > /dev/null") != 0) {
        state.SkipWithError("ripgrep (rg) is not installed");
        return;
    }
    // Each round's time includes starting a shell and rg. Their work is done in child processes,
    // so it shows in the wall-clock column and not in the CPU one.
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
}

void BM_rg_files_glob(benchmark::State& s) { run_rg(s, "--files -g 'file10.rs'"); }
void BM_rg_files_glob_j1(benchmark::State& s) { run_rg(s, "-j1 --files -g 'file10.rs'"); }
void BM_rg_search(benchmark::State& s) { run_rg(s, "-n -F needle_marker"); }
void BM_rg_search_j1(benchmark::State& s) { run_rg(s, "-j1 -n -F needle_marker"); }
void BM_rg_search_regex_j1(benchmark::State& s) { run_rg(s, "-j1 -n 'needle_[a-z]+\\('"); }

BENCHMARK(BM_glob_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_files_glob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_files_glob_j1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_search_j1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_walk_regex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_search_regex_j1)->Unit(benchmark::kMillisecond);

}  // namespace
