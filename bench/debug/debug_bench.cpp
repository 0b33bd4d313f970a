// The debug engine against the tools a user would reach for, in the same
// run: a snapshot of a 20,000-file tree followed by change detection beside
// `sha256sum` over the same files (goal: within 1.5x), and the run_tests
// oracle on a small pytest project beside `pytest -q` run directly (goal: no
// more than 50 ms more).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "debug/oracles/oracles.hpp"
#include "debug/referee/snapshot.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelunox;

// Writes 200 folders of 100 files, 20,000 in all, on the first call; later calls return the same
// directory. The first line names file and folder, so contents differ even where the body letter
// repeats, as for n = 0 and n = 26.
const std::filesystem::path& tree()
{
    static test::TempDir dir;
    // The static's initializer is what makes the writing happen once. It uses dir, so it must come
    // after it.
    static bool made = [] {
        for (int d = 0; d < 200; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(dir.path() / fmt::format("src{:03}/file{:03}.py", d, n),
                                 fmt::format("# file {} of folder {}\n{}\n", n, d, std::string(900, char('a' + n % 26))));
        return true;
    }();
    (void)made;
    return dir.path();
}

void run_or_abort(platform::SpawnOptions o)
{
    // Only a missing result or status aborts. A non-zero exit is accepted, because pytest on the
    // project below reports a failing test.
    auto r = platform::run_captured(o, {});
    if (!r || !r->status)
        std::abort();
}

void BM_SnapshotAndChanges(benchmark::State& state)
{
    const auto& root = tree();
    for (auto _ : state) {
        auto snapshot = debug::referee::snapshot_workspace(root);
        // Nothing is written between the two calls, so this times the comparison of an unchanged
        // tree.
        auto changed = debug::referee::changed_files(root, snapshot);
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_SnapshotAndChanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumOfTheTree(benchmark::State& state)
{
    const auto& root = tree();
    platform::SpawnOptions o;
    o.program = "sh";
    // NUL separators keep any file name intact, and xargs may split the list over several
    // sha256sum processes. The shell discards the digests, so none pass through the capture.
    o.args = {"-c", "find . -type f -print0 | xargs -0 sha256sum > /dev/null"};
    o.cwd = root;
    for (auto _ : state)
        run_or_abort(o);
}
// Wall time is needed because the hashing runs in child processes, whose CPU time is not counted
// for this one.
BENCHMARK(BM_Sha256sumOfTheTree)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::filesystem::path& project()
{
    static test::TempDir dir;
    static bool made = [] {
        test::write_text(dir.path() / "pyproject.toml",
                         "[project]\nname = \"calc\"\nversion = \"0\"\n\n[tool.pytest.ini_options]\npythonpath = [\".\"]\n");
        // The subtraction makes test_add fail, since 2 - 3 is -1 and not 5, while test_zero passes
        // with 0 - 0. Both pytest benchmarks thus meet one failure and one pass.
        test::write_text(dir.path() / "calc.py", "def add(a, b):\n    return a - b\n");
        test::write_text(dir.path() / "tests/test_calc.py",
                         "from calc import add\n\n\ndef test_add():\n    assert add(2, 3) == 5\n\n\n"
                         "def test_zero():\n    assert add(0, 0) == 0\n");
        return true;
    }();
    (void)made;
    return dir.path();
}

void BM_RunTestsOracle(benchmark::State& state)
{
    const auto& root = project();
    // Detection happens once, before the loop, and is not part of the measured time.
    auto toolchain = debug::detect(root);
    for (auto _ : state) {
        auto run = debug::oracles::run_tests(toolchain, root, std::nullopt, 240);
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_RunTestsOracle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PytestDirectly(benchmark::State& state)
{
    platform::SpawnOptions o;
    o.program = "pytest";
    o.args = {"-q"};
    o.cwd = project();
    for (auto _ : state)
        run_or_abort(o);
}
BENCHMARK(BM_PytestDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
