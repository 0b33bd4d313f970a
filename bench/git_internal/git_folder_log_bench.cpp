// The log of one folder of a large repository, beside git's own log of it
// in the same run: 50,000 (and 100,000) files in 100 folders and 10,000
// commits (made with `git fast-import`, which stores each tree as a delta on
// the one before it), each commit changing one file, the folder d005 one
// commit in a hundred, so that the thirty commits of its log lie among
// 3,000. Goal: within 1.5x `git log -30 -- d005`.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/history.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

constexpr int kHistoryFolders = 100;
constexpr int kCommits = 10'000;

// Makes in `git` the history of kHistoryFolders folders of `files_per_folder`
// files each.
bool make_folder_history(const test::GitRepo& git, int files_per_folder)
{
    {
        std::string stream;
        long when = 1'300'000'000;
        auto header = [&](int mark, int from) {
            const std::string message = fmt::format("commit {}\n", mark);
            stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter B <b@example.invalid> {} +0000\n", mark,
                                  when++);
            stream += fmt::format("data {}\n{}", message.size(), message);
            if (from)
                stream += fmt::format("from :{}\n", from);
        };
        header(1, 0);
        for (int d = 0; d < kHistoryFolders; ++d)
            for (int f = 0; f < files_per_folder; ++f) {
                const std::string content = fmt::format("file {} of folder {}\n", f, d);
                stream +=
                    fmt::format("M 100644 inline d{:03}/f{:03}.txt\ndata {}\n{}\n", d, f, content.size(), content);
            }
        for (int mark = 2; mark <= kCommits; ++mark) {
            header(mark, mark - 1);
            // Folder by folder, so each is changed once in a hundred commits.
            const int folder = (mark * 37) % kHistoryFolders, file = (mark / kHistoryFolders) % files_per_folder;
            const std::string content = fmt::format("changed by commit {}\n", mark);
            stream +=
                fmt::format("M 100644 inline d{:03}/f{:03}.txt\ndata {}\n{}\n", folder, file, content.size(), content);
        }
        git.git({"fast-import", "--quiet"}, stream);
        git.git({"checkout", "-qf", "main"});
    }
    return true;
}

const test::GitRepo& large_history()
{
    static const test::GitRepo git;
    static const bool made = make_folder_history(git, 500);
    (void)made;
    return git;
}

const test::GitRepo& larger_history()
{
    static const test::GitRepo git;
    static const bool made = make_folder_history(git, 1'000);
    (void)made;
    return git;
}

void BM_GitFolderLog50kFiles(benchmark::State& state)
{
    const test::GitRepo& git = large_history();
    const std::string folder = (git.path() / "d005").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_log(folder));
}
BENCHMARK(BM_GitFolderLog50kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitFolderLog50kFilesReference(benchmark::State& state)
{
    const test::GitRepo& git = large_history();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s", "--", "d005"}));
}
BENCHMARK(BM_GitFolderLog50kFilesReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitFolderLog100kFiles(benchmark::State& state)
{
    const test::GitRepo& git = larger_history();
    const std::string folder = (git.path() / "d005").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(git_internal::git_log(folder));
}
BENCHMARK(BM_GitFolderLog100kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GitFolderLog100kFilesReference(benchmark::State& state)
{
    const test::GitRepo& git = larger_history();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bench::run_git_quietly(git.path(), {"log", "-30", "--format=%H %ad %s", "--", "d005"}));
}
BENCHMARK(BM_GitFolderLog100kFilesReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
