// The in-app git operations on a 20,000-file repository (200 folders of 100
// files, a few edited and new files) holding an ignored dependency folder of
// 50,000 files, each beside the git command that does the same work on the
// same folder, measured in the same run. git's figures include starting its
// process; git keeps its index on disk, so each of its runs is also a run
// "after a restart".
//
//   first status after a restart  goal: within 2x `git status --porcelain`
//   status, second run            goal: within 1.5x
//   folder diff, second run       goal: within 2x `git diff HEAD`
//   checkpoint of one edit        goal: within 2x `git add -A && git commit`
//
// Beside untracked files, against `git status --porcelain -uall` (a status
// must not store them, nor read more of them than git does):
//   5,000 new files, second run   goal: within 1.5x
//   5,000 files just written      goal: within 2x
//   one 200 MB file just written  goal: within 2x
//
// Beside a 500 MB tracked file with one byte added, against `git status
// --porcelain` (which tells the change from the file's size):
//   status, in a new process and in this one   goal: within 10x
// and with one byte changed in place (git reads the file at every status):
//   status in a new process                    goal: within 10x
//
// A restart is a new process: each of its runs forks a child that has never
// opened the repository, so it starts from what the engine keeps on disk.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/new_process.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/status.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

void fill(const test::GitRepo& git, bool dependencies)
{
    for (int d = 0; d < 200; ++d)
        for (int n = 0; n < 100; ++n)
            test::write_text(git.path() / fmt::format("src{:03}/file{:03}.txt", d, n),
                             fmt::format("file {} of folder {}\n{}\n", n, d, std::string(120, char('a' + n % 26))));
    test::write_text(git.path() / ".gitignore", "node_modules/\nenv/\n*.log\n");
    git.git({"add", "-A"});
    git.git({"commit", "-qm", "all"});
    if (dependencies)
        for (int d = 0; d < 500; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(git.path() / fmt::format("node_modules/pkg{:03}/index{:03}.js", d, n),
                                 "module.exports = 1;\n");
    for (int i = 0; i < 10; ++i) {
        test::write_text(git.path() / fmt::format("src{:03}/file000.txt", i * 7), "edited\n");
        test::write_text(git.path() / fmt::format("src{:03}/new.txt", i * 11), "new\n");
    }
}

// Older than any timestamp granularity, so neither side re-reads a file
// only because it was written in the last moments; then a first status in
// a child, which leaves the engine's files on disk as a manager that had
// run before would, and git's own.
void settle(const test::GitRepo& git)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    bench::in_new_process([&] { (void)git_internal::git_status(git.path().string()); });
    bench::run_git_quietly(git.path(), {"status", "--porcelain"});
}

// A small file and a 500 MB one, committed.
void commit_big_file(const test::GitRepo& git)
{
    test::write_text(git.path() / "small.txt", "small\n");
    {
        std::string chunk(1 << 20, 'x');
        for (size_t i = 0; i < chunk.size(); i += 64)
            chunk[i] = '\n';
        std::ofstream out(git.path() / "big.bin", std::ios::binary);
        for (int i = 0; i < 500; ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    git.git({"add", "-A"});
    git.git({"commit", "-qm", "big"});
}

// The status repository. Nothing of it is opened in this process while it
// is made: the first run is a child's, which leaves the engine's files on
// disk as a manager that had run before would.
const test::GitRepo& workspace()
{
    static test::GitRepo git;
    static bool made = [] {
        fill(git, true);
        settle(git);
        return true;
    }();
    (void)made;
    return git;
}

// The checkpoint repository, kept apart: checkpoints and git's commits
// change it.
const test::GitRepo& checkpoints()
{
    static test::GitRepo git;
    static bool made = [] {
        fill(git, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        (void)git_internal::commit_all(git.path().string(), "first checkpoint");
        bench::run_git_quietly(git.path(), {"add", "-A"});
        return true;
    }();
    (void)made;
    return git;
}

void BM_GitStatus20kFilesFirstAfterRestart(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    for (auto _ : state)
        bench::in_new_process([&] { benchmark::DoNotOptimize(git_internal::git_status(git.path().string())); });
}
BENCHMARK(BM_GitStatus20kFilesFirstAfterRestart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitStatus20kFilesSecondRun(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    (void)git_internal::git_status(git.path().string());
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

void BM_GitFolderDiff20kFilesSecondRun(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    (void)git_internal::git_diff(git.path().string(), "");
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_diff(git.path().string(), ""));
}
BENCHMARK(BM_GitFolderDiff20kFilesSecondRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitDiffHeadReference(benchmark::State& state)
{
    const test::GitRepo& git = workspace();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"diff", "HEAD"}));
}
BENCHMARK(BM_GitDiffHeadReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitCheckpointOneEdit20kFiles(benchmark::State& state)
{
    const test::GitRepo& git = checkpoints();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::write_text(git.path() / "src000/file001.txt", fmt::format("checkpoint {}\n", ++round));
        state.ResumeTiming();
        benchmark::DoNotOptimize(git_internal::commit_all(git.path().string(), "checkpoint"));
    }
}
BENCHMARK(BM_GitCheckpointOneEdit20kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitAddCommitReference(benchmark::State& state)
{
    const test::GitRepo& git = checkpoints();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::write_text(git.path() / "src000/file002.txt", fmt::format("commit {}\n", ++round));
        state.ResumeTiming();
        bench::run_git_quietly(git.path(), {"add", "-A"});
        bench::run_git_quietly(git.path(), {"-c", "user.name=b", "-c", "user.email=b@example.invalid", "commit",
                                            "-qm", "commit"});
    }
}
BENCHMARK(BM_GitAddCommitReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A small repository (100 tracked files) beside `files` untracked ones of
// `size` bytes each; `write` replaces them by as many new ones, under new
// names and with new content.
struct Untracked {
    test::GitRepo git;
    int files;
    size_t size;
    int round = 0;

    Untracked(int files_, size_t size_) : files(files_), size(size_)
    {
        for (int n = 0; n < 100; ++n)
            test::write_text(git.path() / fmt::format("src/file{:03}.txt", n), fmt::format("file {}\n", n));
        git.git({"add", "-A"});
        git.git({"commit", "-qm", "tracked"});
        write();
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    }
    void write()
    {
        std::error_code ec;
        std::filesystem::remove_all(git.path() / fmt::format("new{}", round), ec);
        ++round;
        std::string body(size, char('a' + round % 26));
        for (int i = 0; i < files; ++i) {
            std::string text = fmt::format("{} {}\n", round, i);
            text += body;
            test::write_text(git.path() / fmt::format("new{}/d{:02}/f{:04}.bin", round, i % 50, i), text);
        }
    }
};

Untracked& many_untracked()
{
    static Untracked u(5000, 2000);
    return u;
}

Untracked& one_large_untracked()
{
    static Untracked u(1, 200u << 20);
    return u;
}

void BM_GitStatus5kUntrackedSecondRun(benchmark::State& state)
{
    Untracked& u = many_untracked();
    (void)git_internal::git_status(u.git.path().string());
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_status(u.git.path().string()));
}
BENCHMARK(BM_GitStatus5kUntrackedSecondRun)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitPorcelainUntrackedReference(benchmark::State& state)
{
    Untracked& u = many_untracked();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(u.git.path(), {"status", "--porcelain", "-uall"}));
}
BENCHMARK(BM_GitPorcelainUntrackedReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Each run first writes every untracked file anew: the status (ours, then
// git's) is the first one to see them.
template <bool Ours>
void untracked_just_written(benchmark::State& state, Untracked& u)
{
    for (auto _ : state) {
        state.PauseTiming();
        u.write();
        state.ResumeTiming();
        if constexpr (Ours)
            benchmark::DoNotOptimize(git_internal::git_status(u.git.path().string()));
        else
            benchmark::DoNotOptimize(bench::run_git_quietly(u.git.path(), {"status", "--porcelain", "-uall"}));
    }
}

void BM_GitStatus5kUntrackedJustWritten(benchmark::State& state)
{
    untracked_just_written<true>(state, many_untracked());
}
BENCHMARK(BM_GitStatus5kUntrackedJustWritten)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_GitPorcelain5kUntrackedJustWrittenReference(benchmark::State& state)
{
    untracked_just_written<false>(state, many_untracked());
}
BENCHMARK(BM_GitPorcelain5kUntrackedJustWrittenReference)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_GitStatus200MBUntrackedJustWritten(benchmark::State& state)
{
    untracked_just_written<true>(state, one_large_untracked());
}
BENCHMARK(BM_GitStatus200MBUntrackedJustWritten)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GitPorcelain200MBUntrackedJustWrittenReference(benchmark::State& state)
{
    untracked_just_written<false>(state, one_large_untracked());
}
BENCHMARK(BM_GitPorcelain200MBUntrackedJustWrittenReference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// A 500 MB tracked file with one byte added (settled, as a file the user
// saved a moment ago would be by the time the next status asks): git tells
// it changed from the size its index records, without reading it; so does
// the engine, also in a new process. Nothing of it is opened in this
// process while it is made.
const test::GitRepo& large_file()
{
    static test::GitRepo git;
    static bool made = [] {
        commit_big_file(git);
        {
            std::ofstream edit(git.path() / "big.bin", std::ios::binary | std::ios::app);
            edit.put('y');
        }
        settle(git);
        return true;
    }();
    (void)made;
    return git;
}

// The same file with one byte changed in place (its size stays): git reads
// it whole at every status, its index holding only the committed id; the
// engine reads it once, and a new process finds its id on disk.
const test::GitRepo& large_file_edited()
{
    static test::GitRepo git;
    static bool made = [] {
        commit_big_file(git);
        {
            std::fstream edit(git.path() / "big.bin", std::ios::binary | std::ios::in | std::ios::out);
            edit.seekp(250 << 20);
            edit.put('y');
        }
        settle(git);
        return true;
    }();
    (void)made;
    return git;
}

void BM_GitStatus500MBFileOneByteEditedNewProcess(benchmark::State& state)
{
    const test::GitRepo& git = large_file_edited();
    for (auto _ : state)
        bench::in_new_process([&] { benchmark::DoNotOptimize(git_internal::git_status(git.path().string())); });
}
BENCHMARK(BM_GitStatus500MBFileOneByteEditedNewProcess)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_GitPorcelain500MBFileOneByteEditedReference(benchmark::State& state)
{
    const test::GitRepo& git = large_file_edited();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"status", "--porcelain"}));
}
BENCHMARK(BM_GitPorcelain500MBFileOneByteEditedReference)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GitStatus500MBFileOneByteAddedNewProcess(benchmark::State& state)
{
    const test::GitRepo& git = large_file();
    for (auto _ : state)
        bench::in_new_process([&] { benchmark::DoNotOptimize(git_internal::git_status(git.path().string())); });
}
BENCHMARK(BM_GitStatus500MBFileOneByteAddedNewProcess)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_GitStatus500MBFileOneByteAdded(benchmark::State& state)
{
    const test::GitRepo& git = large_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_status(git.path().string()));
}
BENCHMARK(BM_GitStatus500MBFileOneByteAdded)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_GitPorcelain500MBFileOneByteAddedReference(benchmark::State& state)
{
    const test::GitRepo& git = large_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::run_git_quietly(git.path(), {"status", "--porcelain"}));
}
BENCHMARK(BM_GitPorcelain500MBFileOneByteAddedReference)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
