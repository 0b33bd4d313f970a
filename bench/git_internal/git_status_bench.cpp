// The in-app status of a 20,000-file repository (200 folders of 100 files,
// a few edited and new files) holding an ignored dependency folder of 50,000
// files, beside `git status --porcelain` on the same folder, measured in the
// same run (goal: within 3x). Both are second runs: an untimed call first
// stores the objects of the snapshot and git's index. git's figure includes
// starting its process.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/status.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

const test::GitRepo& workspace()
{
    static test::GitRepo git;
    static bool made = [] {
        for (int d = 0; d < 200; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(git.path() / fmt::format("src{:03}/file{:03}.txt", d, n),
                                 fmt::format("file {} of folder {}\n{}\n", n, d, std::string(120, char('a' + n % 26))));
        test::write_text(git.path() / ".gitignore", "node_modules/\n");
        git.git({"add", "-A"});
        git.git({"commit", "-qm", "all"});
        for (int d = 0; d < 500; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(git.path() / fmt::format("node_modules/pkg{:03}/index{:03}.js", d, n),
                                 "module.exports = 1;\n");
        for (int i = 0; i < 10; ++i) {
            test::write_text(git.path() / fmt::format("src{:03}/file000.txt", i * 7), "edited\n");
            test::write_text(git.path() / fmt::format("src{:03}/new.txt", i * 11), "new\n");
        }
        // Older than any timestamp granularity, so neither side re-reads a
        // file only because it was written in the last moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        (void)git_internal::git_status(git.path().string());
        bench::run_git_quietly(git.path(), {"status", "--porcelain"});
        return true;
    }();
    (void)made;
    return git;
}

void BM_GitStatus20kFilesSecondRun(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    size_t entries = 0;
    for (auto _ : state) {
        Json answer = git_internal::git_status(git.path().string());
        entries = answer["status"].size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_GitStatus20kFilesSecondRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitPorcelainReference(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"status", "--porcelain"}));
}
BENCHMARK(BM_GitPorcelainReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
