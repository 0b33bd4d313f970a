// Snapshot and checkout of a 50,000-file folder (500 folders of 100 files)
// beside git on the same folder, measured in the same run (goal: within 2x):
// - a first snapshot (no objects stored yet) against `git add -A` and
//   `git write-tree` with no index;
// - a second snapshot of the unchanged folder against the same git commands
//   with their index in place;
// - a checkout of the tree into the emptied working folder against
//   `git read-tree -u --reset` with no index.
// git's figures include starting its processes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "agent_core/git_reference.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;
using namespace pelunox::agent_core;

struct Folder {
    test::GitRepo git;
    ObjectId tree;
};

const Folder& folder()
{
    static Folder f;
    static bool made = [] {
        for (int d = 0; d < 500; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(f.git.path() / fmt::format("dir{:03}/file{:03}.txt", d, n),
                                 fmt::format("file {} of folder {}\n{}\n", n, d, std::string(150, char('a' + n % 26))));
        // Older than any timestamp granularity, so neither side re-reads a
        // file only because it was written in the last moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        f.git.git({"add", "-A"});
        f.tree = *ObjectId::parse(f.git.git_line({"write-tree"}));
        f.git.git({"commit", "-qm", "all"});
        return true;
    }();
    (void)made;
    return f;
}

// Removes every stored object and the index: the next snapshot is a first one.
void forget_objects(const test::GitRepo& git)
{
    std::filesystem::path objects = git.path() / ".git/objects";
    for (const auto& entry : std::filesystem::directory_iterator(objects))
        if (entry.path().filename().string().size() == 2)
            std::filesystem::remove_all(entry.path());
    std::filesystem::remove(git.path() / ".git/index");
}

AgentRepo open_or_die(const test::GitRepo& git)
{
    auto repo = AgentRepo::discover(git.path());
    if (!repo)
        throw std::runtime_error(repo.error().to_string());
    return std::move(*repo);
}

void BM_SnapshotFirstRun50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    for (auto _ : state) {
        state.PauseTiming();
        forget_objects(f.git);
        AgentRepo repo = open_or_die(f.git);
        state.ResumeTiming();
        auto tree = workspace::build_worktree_tree(repo);
        if (!tree || *tree != f.tree)
            state.SkipWithError("snapshot differs from git's tree");
    }
}
BENCHMARK(BM_SnapshotFirstRun50kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Reference_GitAddWriteTreeFirstRun50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    for (auto _ : state) {
        state.PauseTiming();
        forget_objects(f.git);
        state.ResumeTiming();
        bench::run_git_quietly(f.git.path(), {"add", "-A"});
        bench::run_git_quietly(f.git.path(), {"write-tree"});
    }
}
BENCHMARK(BM_Reference_GitAddWriteTreeFirstRun50kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SnapshotSecondRun50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    AgentRepo repo = open_or_die(f.git);
    (void)workspace::build_worktree_tree(repo);  // the first run, outside the timing
    for (auto _ : state) {
        auto tree = workspace::build_worktree_tree(repo);
        if (!tree || *tree != f.tree)
            state.SkipWithError("snapshot differs from git's tree");
    }
}
BENCHMARK(BM_SnapshotSecondRun50kFiles)->Unit(benchmark::kMillisecond);

void BM_Reference_GitAddWriteTreeSecondRun50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    bench::run_git_quietly(f.git.path(), {"add", "-A"});
    for (auto _ : state) {
        bench::run_git_quietly(f.git.path(), {"add", "-A"});
        bench::run_git_quietly(f.git.path(), {"write-tree"});
    }
}
BENCHMARK(BM_Reference_GitAddWriteTreeSecondRun50kFiles)->Unit(benchmark::kMillisecond);

// Empties the working folder (all but ".git") and drops the index.
void empty_workdir(const test::GitRepo& git)
{
    for (const auto& entry : std::filesystem::directory_iterator(git.path()))
        if (entry.path().filename() != ".git")
            std::filesystem::remove_all(entry.path());
    std::filesystem::remove(git.path() / ".git/index");
}

void BM_CheckoutIntoEmptyFolder50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    // The objects may have been dropped by the first-run benchmarks: store them again.
    bench::run_git_quietly(f.git.path(), {"add", "-A"});
    bench::run_git_quietly(f.git.path(), {"write-tree"});
    AgentRepo repo = open_or_die(f.git);
    for (auto _ : state) {
        state.PauseTiming();
        empty_workdir(f.git);
        state.ResumeTiming();
        if (!snapshot::checkout_tree(repo, f.tree))
            state.SkipWithError("checkout failed");
    }
}
BENCHMARK(BM_CheckoutIntoEmptyFolder50kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Reference_GitReadTreeIntoEmptyFolder50kFiles(benchmark::State& state)
{
    const Folder& f = folder();
    for (auto _ : state) {
        state.PauseTiming();
        empty_workdir(f.git);
        state.ResumeTiming();
        bench::run_git_quietly(f.git.path(), {"read-tree", "-u", "--reset", f.tree.hex()});
    }
}
BENCHMARK(BM_Reference_GitReadTreeIntoEmptyFolder50kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
