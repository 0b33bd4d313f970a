// The agent's commit of one edit in a repository just cloned from one of
// 50,000 files (100 folders of 500), beside git's commits of the same edit
// in the same clone, in the same run: each round clones twice and times
//
//   AgentFirst     the agent's commit of one edit, right after the clone
//   AgentSecond    the agent's commit of a second edit in that clone
//   GitFirst       `git commit -a` of one edit, right after the clone
//   GitSecond      `git commit -a` of a second edit in that clone
//   GitAddFirst    `git add -A` then `git commit` of one edit, right after
//                  the clone, the two commands timed as one
//   GitAddSecond   the same of a second edit in that clone
//   AgentRefresh   the agent's commit of one edit once git's own
//                  `update-index --refresh` has run in the second clone
//   GitAddRefresh  `git add -A` then `git commit` of that edit there
//
// reported as the medians of the rounds, in milliseconds (counters named so),
// with the median number of files each clone holds stamped in the second of
// its index or later (Racy): files neither git nor the engine trusts without
// reading them. Goal: each agent figure within 1.5x git's.
//
// `git add -A && git commit` is the fair comparison: like the agent's commit
// it takes new files too, so it lists every folder, where `commit -a` looks
// only at the files the index names. Both are reported, and each ratio of
// the agent's median to git's (the *_vs_* counters), with the highest of
// the rounds' own ratios, each of two commits in one clone (*_worst): a
// clone with few racy files, where git's commit is quickest, shows there.
//
// How many such files a clone leaves is decided by where the second's
// boundary falls while it writes, so two clones of one round may differ by
// twice as many. The agent and git therefore commit in the same clone, one
// after the other (which of them first turns by round): after one's two
// commits the index is put back as the clone left it (its bytes and its
// times, which decide what git trusts), the branch is put back, and the
// engine's own cache is removed, so the next one meets the files, the index
// and the racy entries the first met, as a user right after a clone does.
// The refreshed clone is put back the same way, to its index as git's
// refresh left it. Each clone is left alone for a few seconds before its
// edit (as a user's is before the agent's first edit): the engine trusts no
// file stamped within the last two seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "git_internal/repo_access.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace commit_after_clone {

using namespace pelunox;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 500;
constexpr int kRounds = 5;

const test::GitRepo& origin()
{
    static test::GitRepo git;
    static bool made = [] {
        std::string stream = "commit refs/heads/main\nmark :1\ncommitter B <b@example.invalid> 1300000000 +0000\n"
                             "data 7\ninitial\n";
        for (int d = 0; d < kFolders; ++d)
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string content = fmt::format("file {} of folder {}\n", f, d);
                stream +=
                    fmt::format("M 100644 inline d{:03}/f{:03}.txt\ndata {}\n{}\n", d, f, content.size(), content);
            }
        git.git({"fast-import", "--quiet"}, stream);
        git.git({"checkout", "-qf", "main"});
        return true;
    }();
    (void)made;
    return git;
}

void git_or_throw(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    if (bench::run_git_quietly(dir, args) != 0)
        throw std::runtime_error("git " + args.front() + " failed in " + dir.string());
}

std::filesystem::path fresh_clone(const test::TempDir& under, const std::string& name)
{
    const std::filesystem::path to = under.path() / name;
    git_or_throw(under.path(), {"clone", "-q", origin().path().string(), to.string()});
    git_or_throw(to, {"config", "user.name", "Bench"});
    git_or_throw(to, {"config", "user.email", "bench@example.invalid"});
    return to;
}

void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2'500)); }

// The files stamped in the second of the clone's index or later.
double racy_files(const std::filesystem::path& repo)
{
    struct stat index {};
    if (::stat((repo / ".git" / "index").c_str(), &index) != 0)
        return -1;
    size_t count = 0;
    for (const auto& d : std::filesystem::directory_iterator(repo))
        if (d.is_directory() && d.path().filename() != ".git")
            for (const auto& f : std::filesystem::directory_iterator(d.path())) {
                struct stat st {};
                if (::lstat(f.path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= index.st_mtim.tv_sec)
                    ++count;
            }
    return static_cast<double>(count);
}

void edit(const std::filesystem::path& repo, int n)
{
    test::write_text(repo / "d042" / "f017.txt", fmt::format("edited {} times\n", n));
}

template <typename F>
double millis(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void agent_commit(const std::filesystem::path& repo, const std::string& message)
{
    auto made = git_internal::commit_all(repo.string(), message);
    if (!made || !*made)
        throw std::runtime_error("the agent's commit failed in " + repo.string());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The clone's index as it was, to be put back (the branch is put back to
// the origin's, where the clone left it).
struct Kept {
    std::filesystem::path index_copy;
    struct stat index {};
};

Kept keep(const std::filesystem::path& repo, const std::filesystem::path& copy)
{
    Kept kept{copy, {}};
    std::filesystem::copy_file(repo / ".git" / "index", copy);
    if (::stat((repo / ".git" / "index").c_str(), &kept.index) != 0)
        throw std::runtime_error("no index in " + repo.string());
    return kept;
}

void put_back(const std::filesystem::path& repo, const Kept& kept)
{
    const std::filesystem::path index = repo / ".git" / "index";
    std::filesystem::copy_file(kept.index_copy, index, std::filesystem::copy_options::overwrite_existing);
    const struct timespec times[2] = {kept.index.st_atim, kept.index.st_mtim};
    if (::utimensat(AT_FDCWD, index.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot put the index's times back in " + repo.string());
    git_or_throw(repo, {"update-ref", "HEAD", "origin/main"});  // the clone's commit
    std::filesystem::remove_all(repo / ".git" / "agent");
}

void git_add_and_commit(const std::filesystem::path& repo, const std::string& message)
{
    git_or_throw(repo, {"add", "-A"});
    git_or_throw(repo, {"commit", "-q", "-m", message});
}

// Runs `who` in turn from `first`, putting `repo` back as `kept` between
// any two of them.
void in_turn(const std::vector<std::function<void()>>& who, size_t first, const std::filesystem::path& repo,
             const Kept& kept)
{
    for (size_t i = 0; i < who.size(); ++i) {
        if (i)
            put_back(repo, kept);
        who[(first + i) % who.size()]();
    }
}

void BM_GitCommitAfterClone50kFiles(benchmark::State& state)
{
    (void)origin();
    std::map<std::string, std::vector<double>> took;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            test::TempDir dir;
            const std::filesystem::path repo = fresh_clone(dir, "clone");
            took["Racy"].push_back(racy_files(repo));
            const Kept kept = keep(repo, dir.path() / "index-as-cloned");
            let_settle();
            auto agent = [&] {
                edit(repo, 1);
                took["AgentFirst_ms"].push_back(millis([&] { agent_commit(repo, "first edit"); }));
                edit(repo, 2);
                took["AgentSecond_ms"].push_back(millis([&] { agent_commit(repo, "second edit"); }));
            };
            auto git = [&] {
                edit(repo, 1);
                took["GitFirst_ms"].push_back(millis([&] {
                    git_or_throw(repo, {"commit", "-q", "-a", "-m", "first"});
                }));
                edit(repo, 2);
                took["GitSecond_ms"].push_back(millis([&] {
                    git_or_throw(repo, {"commit", "-q", "-a", "-m", "second"});
                }));
            };
            auto git_add = [&] {
                edit(repo, 1);
                took["GitAddFirst_ms"].push_back(millis([&] { git_add_and_commit(repo, "first"); }));
                edit(repo, 2);
                took["GitAddSecond_ms"].push_back(millis([&] { git_add_and_commit(repo, "second"); }));
            };
            in_turn({agent, git, git_add}, round % 3, repo, kept);

            const std::filesystem::path refreshed = fresh_clone(dir, "refreshed");
            let_settle();
            git_or_throw(refreshed, {"update-index", "-q", "--refresh"});
            const Kept kept_refreshed = keep(refreshed, dir.path() / "index-as-refreshed");
            auto agent_refresh = [&] {
                edit(refreshed, 1);
                took["AgentRefresh_ms"].push_back(millis([&] { agent_commit(refreshed, "after git's refresh"); }));
            };
            auto git_add_refresh = [&] {
                edit(refreshed, 1);
                took["GitAddRefresh_ms"].push_back(
                    millis([&] { git_add_and_commit(refreshed, "after git's refresh"); }));
            };
            in_turn({agent_refresh, git_add_refresh}, round % 2, refreshed, kept_refreshed);
        }
    }
    std::map<std::string, double> medians;
    for (const auto& [name, times] : took)
        state.counters[name] = medians[name] = median(times);
    auto ratio = [&](const std::string& name, const std::string& agent, const std::string& git) {
        state.counters[name] = medians[agent + "_ms"] / medians[git + "_ms"];
        const std::vector<double>&ours = took[agent + "_ms"], &theirs = took[git + "_ms"];
        double worst = 0;
        for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
            worst = std::max(worst, ours[i] / theirs[i]);
        state.counters[name + "_worst"] = worst;
    };
    ratio("First_vs_CommitA", "AgentFirst", "GitFirst");
    ratio("First_vs_AddCommit", "AgentFirst", "GitAddFirst");
    ratio("Second_vs_CommitA", "AgentSecond", "GitSecond");
    ratio("Second_vs_AddCommit", "AgentSecond", "GitAddSecond");
    ratio("Refresh_vs_AddCommit", "AgentRefresh", "GitAddRefresh");
}
BENCHMARK(BM_GitCommitAfterClone50kFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace commit_after_clone
