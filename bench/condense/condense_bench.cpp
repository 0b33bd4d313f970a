// Condensing throughput on large outputs of the shapes real tools print, and
// the runner's overhead over a bare `bash -c`.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "condense/runner.hpp"
#include "condense/src/gates.hpp"

// Builds synthetic tool logs as function-local statics and feeds them to the output filter;
// separately, starts a trivial shell command both directly and through the runner. The four filter
// benchmarks share one timing loop, which takes a command line and the text that command is
// supposed to have printed. The three process benchmarks add one layer at a time: spawn and wait,
// then the runner, then the runner preceded by the gate decision. main fills the statics before
// the benchmark library starts, so building strings stays out of the figures.
extern char** environ;

namespace {

constexpr size_t kBigLog = 50u << 20;

// Each line opens with an eight-character hash of hex digits only: i = 0 gives 1000000a and i =
// 99999 gives 1099999a. The base of 1000000 keeps that width constant.
const std::string& git_log_100k()
{
    static const std::string s = [] {
        std::string out;
        for (int i = 0; i < 100000; ++i)
            out += std::to_string(1000000 + i) + "a Fix the handling of edge case number " + std::to_string(i) +
                   " in the parser\n";
        return out;
    }();
    return s;
}

const std::string& pytest_log()
{
    static const std::string s = [] {
        std::string out = "============================= test session starts ==============================\n"
                          "platform linux -- Python 3.11.2, pytest-7.2.1, pluggy-1.0.0\ncollected 900000 items\n\n";
        int n = 0;
        // Stopping 4096 bytes early leaves room for the failure section below, so the finished log
        // stays under kBigLog. Module numbers wrap after 4999, so file names repeat.
        while (out.size() < kBigLog - 4096)
            out += "tests/test_module_" + std::to_string(n++ % 5000) +
                   ".py ........................................ [ 42%]\n";
        // The single failure comes after all the passing lines, at the very end of the input. Its
        // totals are fixed text and are not computed from n.
        out += "=================================== FAILURES ===================================\n"
               "________________________________ test_add_wrong ________________________________\n\n"
               "    def test_add_wrong():\n>       assert add(2, 2) == 5\nE       assert 4 == 5\n\n"
               "tests/test_calc.py:10: AssertionError\n"
               "=========================== short test summary info ============================\n"
               "FAILED tests/test_calc.py::test_add_wrong - assert 4 == 5\n"
               "================= 1 failed, 899999 passed in 812.05s (0:13:32) =================\n";
        return out;
    }();
    return s;
}

// A workspace of many test binaries, each with its own summary line.
const std::string& cargo_log()
{
    static const std::string s = [] {
        std::string out = "   Compiling demo v0.1.0 (/work/demo)\n    Finished `test` profile\n";
        int suite = 0;
        // One pass appends a whole suite of well under 8192 bytes, so the last pass may cross this
        // bound and the log still ends below kBigLog, always on a complete summary.
        while (out.size() < kBigLog - 8192) {
            out += "     Running tests/suite_" + std::to_string(suite) + ".rs (target/debug/deps/suite-1a2b)\n\n"
                   "running 10 tests\n";
            for (int i = 0; i < 10; ++i)
                out += "test tests::module_" + std::to_string(suite) + "::case_" + std::to_string(i) + " ... ok\n";
            out += "\ntest result: ok. 10 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
                   "0.01s\n\n";
            ++suite;
        }
        return out;
    }();
    return s;
}

const std::string& go_json_log()
{
    static const std::string s = [] {
        std::string out;
        int n = 0;
        while (out.size() < kBigLog - 4096) {
            std::string t = "TestCase" + std::to_string(n++);
            out += R"({"Time":"2024-05-01T10:00:00.000000Z","Action":"run","Package":"example.com/acme/store","Test":")" + t + "\"}\n";
            // The escaped backslash puts a two-character JSON \n inside the Output string, while
            // the final \n is a real line break. Each event therefore stays on one line.
            out += R"({"Time":"2024-05-01T10:00:00.000001Z","Action":"output","Package":"example.com/acme/store","Test":")" + t + R"(","Output":"=== RUN   )" + t + "\\n\"}\n";
            out += R"({"Time":"2024-05-01T10:00:00.000002Z","Action":"pass","Package":"example.com/acme/store","Test":")" + t + R"(","Elapsed":0})" "\n";
        }
        // The package's own result has no Test field, unlike the events above. The line break is a
        // separate ordinary literal because a raw string would keep \n as two characters.
        out += R"({"Time":"2024-05-01T10:00:01Z","Action":"pass","Package":"example.com/acme/store","Elapsed":1.5})" "\n";
        return out;
    }();
    return s;
}

void condense(benchmark::State& state, const char* command, const std::string& output)
{
    // The output is built before the first timed iteration.
    size_t out_size = 0;
    for (auto _ : state) {
        std::string r = pelunox::condense::filter_output(command, output);
        out_size = r.size();
        benchmark::DoNotOptimize(r);
    }
    // Throughput counts the bytes read, not the condensed bytes, so a filter that drops more text
    // does not look slower.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
    state.counters["in_MB"] = static_cast<double>(output.size()) / (1 << 20);
    state.counters["out_bytes"] = static_cast<double>(out_size);
}

void BM_GitLogOneline100k(benchmark::State& s) { condense(s, "git log --oneline", git_log_100k()); }
void BM_PytestLog50MB(benchmark::State& s) { condense(s, "pytest -q", pytest_log()); }
void BM_CargoTestLog50MB(benchmark::State& s) { condense(s, "cargo test", cargo_log()); }
void BM_GoTestJson50MB(benchmark::State& s) { condense(s, "go test -json ./...", go_json_log()); }

void BM_BareBashTrue(benchmark::State& state)
{
    // posix_spawnp takes an array of non-const char pointers, which string literals cannot
    // initialize, hence the writable arrays.
    char a0[] = "bash", a1[] = "-c", a2[] = "true";
    char* argv[] = {a0, a1, a2, nullptr};
    for (auto _ : state) {
        pid_t pid;
        posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ);
        int st;
        // Waiting makes the iteration cover bash's exit as well as its start, and reaps the child
        // so that zombies do not pile up over the run.
        waitpid(pid, &st, 0);
    }
}

void BM_RunnerTrue(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = pelunox::condense::run_bash_command("true", true, std::nullopt, 120);
        benchmark::DoNotOptimize(r);
    }
}

void BM_RunnerTrueCondensed(benchmark::State& state)
{
    for (auto _ : state) {
        // The gate is asked about "git status" but the command run below is still "true", so this
        // adds the cost of the decision without the cost of git. It sits inside the loop to be
        // timed on each iteration.
        bool raw = pelunox::condense::prepare("git status");
        auto r = pelunox::condense::run_bash_command("true", raw, std::nullopt, 120);
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_GitLogOneline100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PytestLog50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CargoTestLog50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoTestJson50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBashTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerTrueCondensed)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Build the large outputs before anything is timed.
    git_log_100k();
    // The returned reference is dropped; the call matters only because it initializes the static,
    // which then lives until exit. All four logs are built even when a filter selects one
    // benchmark.
    pytest_log();
    cargo_log();
    go_json_log();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
