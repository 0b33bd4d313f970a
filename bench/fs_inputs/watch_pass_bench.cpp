// Watch-loop speed: one pass over 200 folder watchers of 1,000 files each,
// nothing changed, against `find -printf '%T@ %p\n'` over the same folders
// in the same run (goal: a pass within 1.5 times find's time).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fs_inputs/fs_input_store.hpp"
#include "fs_inputs/watch_state.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::fs_inputs;

namespace {

constexpr int kWatchers = 200;
constexpr int kFilesEach = 1000;

struct Tree {
    // The files on disk last as long as this member, and the entries below hold paths into it.
    pelunox::test::TempDir root;
    std::vector<FsInputEntry> entries;

    Tree()
    {
        for (int w = 0; w < kWatchers; ++w) {
            auto folder = root.path() / fmt::format("w{:03}", w);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFilesEach; ++f)
                pelunox::test::write_text(folder / fmt::format("file-{:04}.txt", f), "x");
            FsInputEntry e;
            e.id = fmt::format("w{:03}", w);
            e.path = folder.string();
            e.interval_secs = 0;
            entries.push_back(std::move(e));
        }
    }
};

Tree& tree()
{
    // Built on the first call and shared by both benchmarks, so both walk the same 200,000 files.
    // Each calls this ahead of its timed loop, which keeps the building out of the figures.
    static auto made = std::make_unique<Tree>();
    return *made;
}

Result<std::string> as_given(const FsInputEntry& e) { return e.path; }

void BM_WatchPassUnchanged(benchmark::State& st)
{
    auto& t = tree();
    FsWatchState state;
    std::uint64_t now = 1000;
    state.tick(t.entries, now, as_given);  // the baseline
    std::size_t events = 0;
    for (auto _ : st) {
        // The clock is passed in, not read: the baseline is at 1000, the timed passes at 1002,
        // 1004 and so on to 1040 after 20.
        now += 2;
        events += state.tick(t.entries, now, as_given).size();
    }
    // Summed over all the passes, so an event in any one of them fails the run.
    if (events != 0)
        st.SkipWithError("an unchanged tree reported events");
    st.counters["files"] = static_cast<double>(kWatchers) * kFilesEach;
}
BENCHMARK(BM_WatchPassUnchanged)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FindPrintfReference(benchmark::State& st)
{
    auto& t = tree();
    // The doubled backslash leaves \n for find itself to expand.
    const std::string command = fmt::format("find '{}' -printf '%T@ %p\\n' > /dev/null", t.root.path().string());
    for (auto _ : st) {
        int rc = std::system(command.c_str());
        if (rc != 0 || !WIFEXITED(rc))
            st.SkipWithError("find failed");
    }
}
// The work is done in a child process, so compare the wall time: the CPU column counts this
// process only.
BENCHMARK(BM_FindPrintfReference)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
