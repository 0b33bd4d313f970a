// The git view's branch graph and log on a 2,000-commit history of merged
// feature branches (made with `git fast-import`), beside the git command
// that reads the same commits, in the same run: `git rev-list --parents
// --all` for the graph, `git log -30` for the log.
//
// The log is also measured first in a new process, as git always runs, on
// the history as fast-import leaves it and once git has written its
// commit-graph file (goal for both: within 1.5x `git log`), and on 10,000
// commits without one (the same goal); the time is the child's, the fork
// left out. Those histories start at other dates, so no commit of theirs
// is one the process read before.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/history.hpp"
#include "git_internal/new_process.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

// 400 rounds (by default) of: a feature branch off main with three
// commits, one commit on main, the merge of the feature (2,000 commits in
// all), the first one made at `start`. Every tenth feature stays as a
// branch.
void make_history(const test::GitRepo& git, long start, int rounds = 400)
{
    {
        std::string stream;
        int mark = 0;
        long when = start;
        auto commit = [&](const std::string& ref, int from, int merge, const std::string& file) {
            ++mark;
            std::string message = fmt::format("commit {}\n", mark);
            std::string content = fmt::format("{} {}\n", file, mark);
            stream += fmt::format("commit {}\nmark :{}\ncommitter B <b@example.invalid> {} +0000\n", ref, mark, when++);
            stream += fmt::format("data {}\n{}", message.size(), message);
            if (from)
                stream += fmt::format("from :{}\n", from);
            if (merge)
                stream += fmt::format("merge :{}\n", merge);
            stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", file, content.size(), content);
            return mark;
        };
        int main_tip = 0;
        for (int round = 0; round < rounds; ++round) {
            std::string feature = fmt::format("refs/heads/feature{:03}", round);
            int tip = commit(feature, main_tip, 0, fmt::format("f{}.txt", round));
            tip = commit(feature, tip, 0, fmt::format("f{}.txt", round));
            tip = commit(feature, tip, 0, fmt::format("f{}.txt", round));
            main_tip = commit("refs/heads/main", main_tip, 0, "main.txt");
            main_tip = commit("refs/heads/main", main_tip, tip, "merged.txt");
            if (round % 10 != 0)
                stream += fmt::format("reset {}\nfrom 0000000000000000000000000000000000000000\n\n", feature);
        }
        git.git({"fast-import", "--quiet"}, stream);
        git.git({"checkout", "-qf", "main"});
    }
}

const test::GitRepo& history()
{
    static test::GitRepo git;
    static bool made = (make_history(git, 1700000000), true);
    (void)made;
    return git;
}

// Histories only the new processes read; the second with git's
// commit-graph file.
const test::GitRepo& fresh_history(bool commit_graph)
{
    static test::GitRepo plain, graphed;
    static bool made = [] {
        make_history(plain, 1600000000);
        make_history(graphed, 1500000000);
        graphed.git({"commit-graph", "write", "--reachable"});
        // The process has loaded the git library, as a running program
        // has: what a new process measures is the reading of the history.
        (void)git_internal::git_log(history().path().string());
        return true;
    }();
    (void)made;
    return commit_graph ? graphed : plain;
}

// 10,000 commits, without a commit-graph file, read only by new processes.
const test::GitRepo& fresh_10k_history()
{
    static test::GitRepo git;
    static bool made = [] {
        make_history(git, 1400000000, 2000);
        (void)git_internal::git_log(history().path().string());
        return true;
    }();
    (void)made;
    return git;
}

void BM_GitLog10kCommitsNewProcessNoCommitGraph(benchmark::State& state)
{
    const test::GitRepo& git = fresh_10k_history();
    for (auto _ : state)
        state.SetIterationTime(bench::seconds_in_new_process(
            [&] { benchmark::DoNotOptimize(git_internal::git_log(git.path().string())); }));
}
BENCHMARK(BM_GitLog10kCommitsNewProcessNoCommitGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_GitLog10kCommitsNewProcessReference(benchmark::State& state)
{
    const test::GitRepo& git = fresh_10k_history();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s"}));
}
BENCHMARK(BM_GitLog10kCommitsNewProcessReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

template <bool CommitGraph>
void BM_GitLog2kCommitsNewProcess(benchmark::State& state)
{
    const test::GitRepo& git = fresh_history(CommitGraph);
    for (auto _ : state)
        state.SetIterationTime(bench::seconds_in_new_process(
            [&] { benchmark::DoNotOptimize(git_internal::git_log(git.path().string())); }));
}
BENCHMARK(BM_GitLog2kCommitsNewProcess<false>)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();
BENCHMARK(BM_GitLog2kCommitsNewProcess<true>)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

template <bool CommitGraph>
void BM_GitLogNewProcessReference(benchmark::State& state)
{
    const test::GitRepo& git = fresh_history(CommitGraph);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s"}));
}
BENCHMARK(BM_GitLogNewProcessReference<false>)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GitLogNewProcessReference<true>)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitBranchGraph2kCommits(benchmark::State& state)
{
    const test::GitRepo& git = history();
    size_t commits = 0;
    for (auto _ : state) {
        Json answer = git_internal::git_branches(git.path().string());
        commits = 0;
        for (const auto& s : answer["segments"])
            commits += s["commits"].size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["commits"] = static_cast<double>(commits);
}
BENCHMARK(BM_GitBranchGraph2kCommits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitRevListReference(benchmark::State& state)
{
    const test::GitRepo& git = history();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"rev-list", "--parents", "--all"}));
}
BENCHMARK(BM_GitRevListReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitLog2kCommits(benchmark::State& state)
{
    const test::GitRepo& git = history();
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_log(git.path().string()));
}
BENCHMARK(BM_GitLog2kCommits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitLogReference(benchmark::State& state)
{
    const test::GitRepo& git = history();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s"}));
}
BENCHMARK(BM_GitLogReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
