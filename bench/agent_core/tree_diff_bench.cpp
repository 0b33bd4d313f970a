// changes_between_trees on two 50,000-file trees (500 folders of 100 files;
// the second tree changes one file in every folder) against
// `git diff-tree -r` of the same two commits, measured in the same run
// (goal: within 2x). git's figure includes starting the process.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/repo.hpp"
#include "agent_core/git_reference.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;
using namespace pelunox::agent_core;

// Builds one repository holding two commits from a single `git fast-import` stream and keeps the
// ids of both commits' trees beside it. Both benchmarks fetch it through trees() before their
// timed loops, so the building, done once on the first call, is not counted. One then opens the
// repository anew in each round and compares the trees by id; the other starts git on the two
// commits.
struct Trees {
    test::GitRepo git;
    ObjectId old_tree;
    ObjectId new_tree;
};

// The data count is in bytes and must be exact, since git takes that many as the content: "content
// 3 7\n" counts 12. With a wrong count it would read content as commands.
std::string inline_file(const std::string& path, const std::string& content)
{
    return fmt::format("M 100644 inline {}\ndata {}\n{}\n", path, content.size(), content);
}

const Trees& trees()
{
    static Trees t;
    static bool made = [] {
        std::string stream = "commit refs/heads/main\ncommitter A <a@example.invalid> 1700000000 +0000\ndata 5\nfirst\n";
        for (int d = 0; d < 500; ++d)
            for (int f = 0; f < 100; ++f)
                stream += inline_file(fmt::format("dir{:03}/file{:03}.txt", d, f), fmt::format("content {} {}\n", d, f));
        // No `from` is needed: a second commit to main in the same stream follows the first, so
        // files not named here keep their content.
        stream += "\ncommit refs/heads/main\ncommitter A <a@example.invalid> 1700000060 +0000\ndata 6\nsecond\n";
        // Folder 137 changes file037, for example. Each of the 500 folder trees differs, so none
        // can be skipped for having an equal id.
        for (int d = 0; d < 500; ++d)
            stream += inline_file(fmt::format("dir{:03}/file{:03}.txt", d, d % 100), fmt::format("changed {}\n", d));
        stream += "\n";
        t.git.git({"fast-import", "--quiet"}, stream);
        t.old_tree = *ObjectId::parse(t.git.git_line({"rev-parse", "main~1^{tree}"}));
        t.new_tree = *ObjectId::parse(t.git.git_line({"rev-parse", "main^{tree}"}));
        return true;
    }();
    (void)made;
    return t;
}

void BM_ChangesBetweenTrees50kFiles(benchmark::State& state)
{
    const Trees& t = trees();
    size_t count = 0;
    for (auto _ : state) {
        auto repo = AgentRepo::discover(t.git.path());
        if (!repo) {
            state.SkipWithError(repo.error().to_string().c_str());
            return;
        }
        auto changes = diff::changes_between_trees(*repo, t.old_tree, t.new_tree);
        // A failed diff shows as 0 in the counter, against the 500 files changed.
        count = changes ? changes->size() : 0;
        benchmark::DoNotOptimize(changes);
    }
    state.counters["changes"] = static_cast<double>(count);
}
BENCHMARK(BM_ChangesBetweenTrees50kFiles)->Unit(benchmark::kMillisecond);

void BM_Reference_GitDiffTree50kFiles(benchmark::State& state)
{
    const Trees& t = trees();
    for (auto _ : state) {
        bench::run_git_quietly(t.git.path(), {"diff-tree", "-r", "--no-renames", "main~1", "main"});
    }
}
BENCHMARK(BM_Reference_GitDiffTree50kFiles)->Unit(benchmark::kMillisecond);

}  // namespace
