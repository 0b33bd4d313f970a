// The durable-rules block, built on every agent turn from the rules folder:
// rules_system_hint over 500 rule files (half of them for another agent),
// goal <= 5 ms, against only listing the folder and reading every file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "wisdom/rules_hint.hpp"

namespace fs = std::filesystem;

namespace {

struct RulesFolder {
    RulesFolder()
    {
        char tmpl[] = "/tmp/pelunox-rules-bench-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl)) / "rules";
        fs::create_directories(dir);
        for (int i = 0; i < 500; ++i) {
            std::ofstream out(dir / fmt::format("rule-{:03}.md", i));
            out << fmt::format("---\nname: rule-{:03}\ndescription: Rule {}\napplies_to: {}\nversion: 1\n---\n\n"
                               "# Rule {}\n\nAlways do the thing number {} before the other thing, and say so.\n",
                               i, i, i % 2 ? "reviewer" : "", i, i);
        }
    }
    ~RulesFolder() { fs::remove_all(dir.parent_path()); }
    fs::path dir;
};

const RulesFolder& folder()
{
    static RulesFolder f;
    return f;
}

void BM_RulesSystemHint(benchmark::State& state)
{
    const auto& f = folder();
    for (auto _ : state)
        benchmark::DoNotOptimize(pelunox::wisdom::rules_system_hint_in(f.dir, "main"));
}
BENCHMARK(BM_RulesSystemHint)->Unit(benchmark::kMillisecond);

// Reference: the file-system work alone (list, open, read, close).
void BM_ReadRuleFilesOnly(benchmark::State& state)
{
    const auto& f = folder();
    std::string text;
    char buf[8192];
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& e : fs::directory_iterator(f.dir)) {
            std::FILE* file = std::fopen(e.path().c_str(), "rb");
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
                total += n;
            std::fclose(file);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadRuleFilesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
