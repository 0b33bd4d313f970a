// Unified diff of two 20,000-line files with context 3 against
// `git diff --no-index --histogram` on the same files, measured in the same
// run (goal: within 2x). git's figure includes starting the process and
// reading the files, ours the split and the rendering.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "agent-core/src/line_diff.hpp"
#include "agent_core/git_reference.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace pelunox;

struct Files {
    test::GitRepo dir{false};
    std::string old_text;
    std::string new_text;
};

// Code-like text: functions of a dozen lines with shared braces and blank
// lines; the new version changes, inserts or drops a line every ~40 lines.
const Files& files()
{
    static Files out;
    static bool made = [] {
        uint64_t state = 42;
        auto next = [&](uint32_t bound) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<uint32_t>((state >> 33) % bound);
        };
        for (int line = 0; line < 20000; ++line) {
            std::string text;
            switch (line % 12) {
            case 0: text = fmt::format("int function_{}(int a, int b)\n", line / 12); break;
            case 1: text = "{\n"; break;
            case 10: text = "}\n"; break;
            case 11: text = "\n"; break;
            default: text = fmt::format("    value_{} = compute(a, b, {});\n", line, line % 7); break;
            }
            out.old_text += text;
            switch (line % 40 == 17 ? next(3) : 3) {
            case 0: out.new_text += fmt::format("    changed_{} = other(a);\n", line); break;
            case 1: out.new_text += text + fmt::format("    inserted_{}();\n", line); break;
            case 2: break;
            default: out.new_text += text; break;
            }
        }
        out.dir.write("old", out.old_text);
        out.dir.write("new", out.new_text);
        return true;
    }();
    (void)made;
    return out;
}

void BM_UnifiedDiff20kLines(benchmark::State& state)
{
    const Files& f = files();
    for (auto _ : state) {
        std::string text = agent_core::line_diff::unified_hunks(f.old_text, f.new_text, 3);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_UnifiedDiff20kLines)->Unit(benchmark::kMillisecond);

void BM_Reference_GitDiffHistogram20kLines(benchmark::State& state)
{
    const Files& f = files();
    for (auto _ : state) {
        bench::run_git_quietly(f.dir.path(), {"diff", "--no-index", "--no-color", "--histogram", "-U3", "old", "new"});
    }
}
BENCHMARK(BM_Reference_GitDiffHistogram20kLines)->Unit(benchmark::kMillisecond);

}  // namespace
