// list_commits with limit 30 on a 100,000-commit repository made with
// `git fast-import` (one line of history with ten branches along it)
// against `git rev-list --all`, which walks the same graph, measured in the
// same run (goal: within 3x and at most 1 s).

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

constexpr int commit_count = 100000;

const test::GitRepo& history()
{
    static test::GitRepo git;
    static bool made = [] {
        std::string stream;
        stream.reserve(static_cast<size_t>(commit_count) * 120);
        for (int i = 1; i <= commit_count; ++i) {
            std::string message = fmt::format("commit {}\n", i);
            stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter A <a@example.invalid> {} +0000\ndata {}\n{}",
                                  i, 1700000000 + i, message.size(), message);
            if (i % 1000 == 1)
                stream += fmt::format("M 100644 inline file.txt\ndata {}\n{}\n", message.size(), message);
            stream += "\n";
            if (i % 10000 == 0)
                stream += fmt::format("reset refs/heads/branch{}\nfrom :{}\n\n", i / 10000, i);
        }
        git.git({"fast-import", "--quiet"}, stream);
        return true;
    }();
    (void)made;
    return git;
}

void BM_ListCommits30Of100k(benchmark::State& state)
{
    const test::GitRepo& git = history();
    for (auto _ : state) {
        // A fresh handle each time, as each call of a user opens one: no
        // objects cached from the last round.
        auto repo = AgentRepo::discover(git.path());
        if (!repo) {
            state.SkipWithError(repo.error().to_string().c_str());
            return;
        }
        auto listed = diff::list_commits(*repo, std::nullopt, 30);
        if (!listed || listed->size() != 30)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListCommits30Of100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Reference_GitRevListAll100k(benchmark::State& state)
{
    const test::GitRepo& git = history();
    for (auto _ : state) {
        bench::run_git_quietly(git.path(), {"rev-list", "--all"});
    }
}
BENCHMARK(BM_Reference_GitRevListAll100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
