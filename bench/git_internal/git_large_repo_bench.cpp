// The in-app git views on a repository of 50,000 files and 10,000 commits
// (made with `git fast-import`, a few files edited and added since), each
// beside the git command that does the same work, in the same run:
//
//   status, second run                     goal: within 1.2x `git status --porcelain -uall`
//   first status in a new process          goal: within 1.2x
//   folder diff, second run                goal: within 1.5x `git diff HEAD`
//   log in a new process, no commit-graph  goal: within 1.5x `git log -30`
//
// Each also gives "cpu_ms", the processor time of one run (every thread of
// the engine's process or child, or git's process), steadier than the wall
// clock on a loaded machine.
//
// The status and the log of such a repository come from the engine's own
// reader; the "...Library" figures are the views through the library the
// engine writes with, as they were answered before. They run after the
// others, as the library, once loaded, stays loaded in this process and
// every child it forks. Run the binary several times for interleaved rounds.
//
// Nothing of the repository is opened in this process while it is made: a
// first status runs in a child, which leaves the engine's files on disk as
// a manager that had run before would.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/new_process.hpp"
#include "git_internal/sha256_views.hpp"
#include "git_internal/status.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

// Times the runs of `state`'s loop by processor time of `who` (see
// bench::processor_seconds) into the "cpu_ms" counter, per run.
template <typename F>
void run_counting_processor(benchmark::State& state, int who, F run)
{
    const double before = bench::processor_seconds(who);
    for (auto _ : state)
        run();
    state.counters["cpu_ms"] =
        1000 * (bench::processor_seconds(who) - before) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

const test::GitRepo& large_repo()
{
    static test::GitRepo git;
    static bool made = [] {
        std::string stream;
        long when = 1300000000;
        auto header = [&](int mark) {
            std::string message = fmt::format("commit {}\n", mark);
            stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter B <b@example.invalid> {} +0000\n", mark,
                                  when++);
            stream += fmt::format("data {}\n{}", message.size(), message);
            if (mark > 1)
                stream += fmt::format("from :{}\n", mark - 1);
        };
        header(1);
        for (int d = 0; d < 500; ++d)
            for (int n = 0; n < 100; ++n) {
                std::string content = fmt::format("file {} of folder {}\n{}\n", n, d, std::string(100, char('a' + n % 26)));
                stream += fmt::format("M 100644 inline src{:03}/file{:03}.txt\ndata {}\n{}\n", d, n, content.size(),
                                      content);
            }
        for (int c = 2; c <= 10000; ++c) {
            header(c);
            std::string content = fmt::format("changed by commit {}\n", c);
            stream += fmt::format("M 100644 inline src{:03}/file{:03}.txt\ndata {}\n{}\n", c % 500, (c / 500) % 100,
                                  content.size(), content);
        }
        git.git({"fast-import", "--quiet"}, stream);
        git.git({"checkout", "-qf", "main"});
        for (int i = 0; i < 10; ++i) {
            test::write_text(git.path() / fmt::format("src{:03}/file050.txt", i * 37), "edited\n");
            test::write_text(git.path() / fmt::format("src{:03}/new.txt", i * 41), "new\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        bench::in_new_process([] { (void)git_internal::git_status(git.path().string()); });
        bench::run_git_quietly(git.path(), {"status", "--porcelain", "-uall"});
        return true;
    }();
    (void)made;
    return git;
}

void BM_Git50kFilesFirstStatusNewProcess(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    run_counting_processor(state, RUSAGE_CHILDREN, [&] {
        state.SetIterationTime(bench::seconds_in_new_process(
            [&] { benchmark::DoNotOptimize(git_internal::git_status(git.path().string())); }));
    });
}
BENCHMARK(BM_Git50kFilesFirstStatusNewProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_Git10kCommitsLogNewProcess(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    run_counting_processor(state, RUSAGE_CHILDREN, [&] {
        state.SetIterationTime(bench::seconds_in_new_process(
            [&] { benchmark::DoNotOptimize(git_internal::git_log(git.path().string())); }));
    });
}
BENCHMARK(BM_Git10kCommitsLogNewProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_Git50kFilesStatusSecondRun(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    (void)git_internal::git_status(git.path().string());
    run_counting_processor(state, RUSAGE_SELF,
                           [&] { benchmark::DoNotOptimize(git_internal::git_status(git.path().string())); });
}
BENCHMARK(BM_Git50kFilesStatusSecondRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Git50kFilesPorcelainReference(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    run_counting_processor(state, RUSAGE_CHILDREN, [&] {
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"status", "--porcelain", "-uall"}));
    });
}
BENCHMARK(BM_Git50kFilesPorcelainReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Git50kFilesFolderDiffSecondRun(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    (void)git_internal::git_diff(git.path().string(), "");
    run_counting_processor(state, RUSAGE_SELF,
                           [&] { benchmark::DoNotOptimize(git_internal::git_diff(git.path().string(), "")); });
}
BENCHMARK(BM_Git50kFilesFolderDiffSecondRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Git50kFilesDiffHeadReference(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    run_counting_processor(state, RUSAGE_CHILDREN,
                           [&] { benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"diff", "HEAD"})); });
}
BENCHMARK(BM_Git50kFilesDiffHeadReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Git10kCommitsLogReference(benchmark::State& state)
{
    const test::GitRepo& git = large_repo();
    run_counting_processor(state, RUSAGE_CHILDREN, [&] {
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s"}));
    });
}
BENCHMARK(BM_Git10kCommitsLogReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same views through the library.
struct ThroughLibrary {
    ThroughLibrary() { git_internal::sha256::serve_sha1_views(false, false); }
    ~ThroughLibrary() { git_internal::sha256::serve_sha1_views(true, true); }
};

void BM_Git50kFilesFirstStatusNewProcessLibrary(benchmark::State& state)
{
    ThroughLibrary library;
    BM_Git50kFilesFirstStatusNewProcess(state);
}
BENCHMARK(BM_Git50kFilesFirstStatusNewProcessLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_Git10kCommitsLogNewProcessLibrary(benchmark::State& state)
{
    ThroughLibrary library;
    BM_Git10kCommitsLogNewProcess(state);
}
BENCHMARK(BM_Git10kCommitsLogNewProcessLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_Git50kFilesStatusSecondRunLibrary(benchmark::State& state)
{
    ThroughLibrary library;
    BM_Git50kFilesStatusSecondRun(state);
}
BENCHMARK(BM_Git50kFilesStatusSecondRunLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Git50kFilesFolderDiffSecondRunLibrary(benchmark::State& state)
{
    ThroughLibrary library;
    BM_Git50kFilesFolderDiffSecondRun(state);
}
BENCHMARK(BM_Git50kFilesFolderDiffSecondRunLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
