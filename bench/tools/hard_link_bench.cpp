// What knowing a hard link to a file deep in the manager's folders costs the
// file tools: read_file of a workspace file with one name (the reference,
// measured in the same run), of one with two names while the index of the
// manager's files with more than one name holds (a lookup), and of a file
// just made with a second name, which walks the manager's folders again (the
// data folder holding 20,000 files in 200 folders), against one just made
// with one name.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "tools/tools.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesEach = 100;

struct World {
    fs::path root;
    fs::path data;
    fs::path ws;

    World()
    {
        root = fs::temp_directory_path() / ("pelunox-hard-link-bench-" + std::to_string(::getpid()));
        data = root / "data";
        ws = root / "ws";
        fs::create_directories(ws);
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = data / "sessions" / ("s" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesEach; ++i)
                std::ofstream(folder / (std::to_string(i) + ".json")) << "{\"n\": " << i << "}\n";
        }
        // A file of the manager's with a second name of its own there.
        std::ofstream(data / "sessions" / "s0" / "kept.json") << "{}\n";
        fs::create_hard_link(data / "sessions" / "s0" / "kept.json", data / "sessions" / "s1" / "kept.json");
        std::ofstream(ws / "one.txt") << "one name\n";
        std::ofstream(ws / "two-a.txt") << "two names\n";
        fs::create_hard_link(ws / "two-a.txt", ws / "two-b.txt");
        ::setenv("PELUNOX_DATA_DIR", data.c_str(), 1);
        // Past the slack the index allows for the kernel's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    ~World()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world()
{
    static World w;
    return w;
}

void read_each(benchmark::State& state, const char* name)
{
    auto& w = world();
    pelunox::tools::Tools t = pelunox::tools::Tools::make({w.ws, std::nullopt}, nullptr, "s", "m");
    benchmark::DoNotOptimize(t.read_file(name, 0, 0, false));  // the index made once
    for (auto _ : state) {
        const std::string out = t.read_file(name, 0, 0, false);
        if (out.find("name") == std::string::npos) {
            state.SkipWithError(out.c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

// A file made anew for each read, with a second name (`linked`) or not: a
// file whose names changed since the last walk is walked for again.
void read_fresh(benchmark::State& state, bool linked)
{
    auto& w = world();
    pelunox::tools::Tools t = pelunox::tools::Tools::make({w.ws, std::nullopt}, nullptr, "s", "m");
    benchmark::DoNotOptimize(t.read_file("two-a.txt", 0, 0, false));
    static int n = 0;  // across the runs the library makes
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = (linked ? "linked-" : "fresh-") + std::to_string(++n) + ".txt";
        std::ofstream(w.ws / name) << "a fresh name\n";
        if (linked)
            fs::create_hard_link(w.ws / name, w.ws / (name + ".2"));
        state.ResumeTiming();
        const std::string out = t.read_file(name, 0, 0, false);
        if (out.find("name") == std::string::npos) {
            state.SkipWithError(out.c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

void BM_ReadFileOneNameReference(benchmark::State& state) { read_each(state, "one.txt"); }
void BM_ReadFileTwoNamesIndexHolds(benchmark::State& state) { read_each(state, "two-a.txt"); }
void BM_ReadFileFreshOneNameReference(benchmark::State& state) { read_fresh(state, false); }
void BM_ReadFileFreshTwoNamesWalks(benchmark::State& state) { read_fresh(state, true); }

BENCHMARK(BM_ReadFileOneNameReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileTwoNamesIndexHolds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileFreshOneNameReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileFreshTwoNamesWalks)->Unit(benchmark::kMicrosecond);

}  // namespace
