// The guard's path judgement per tool call: a read judged against a run's
// scope, and path_within on its own, beside the real path alone (the walk
// that follows each link on the way, which both begin with) as the floor
// measured in the same run, and the toolkit's check on its own.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path_within.hpp"
#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;

namespace {

// A workspace six folders deep with a file at the bottom, a sibling sharing
// its name's start, and a link inside leading out.
struct Tree {
    Tree()
    {
        root = fs::canonical(dir.path()) / "work";
        deep = root / "src" / "app" / "module" / "part" / "piece" / "file.cpp";
        test::write_text(deep, "x");
        test::write_text(root.string() + "-other/secret.txt", "s");
        fs::create_directory_symlink(root.string() + "-other", root / "out");
    }
    test::TempDir dir;
    fs::path root;
    fs::path deep;
};

Tree& tree()
{
    static Tree t;
    return t;
}

const std::vector<fs::path>& paths()
{
    static const std::vector<fs::path> all = {tree().deep, "src/app/module/part/../part/piece/file.cpp",
                                              tree().root.string() + "-other/secret.txt", "out/secret.txt",
                                              tree().root / "src" / "app" / "module" / ""};
    return all;
}

void BM_GuardScopedRead(benchmark::State& state)
{
    const guard::Guard g = guard::Guard().with_cwd(tree().root).scoped(std::vector<fs::path>{tree().root});
    size_t i = 0;
    for (auto _ : state) {
        auto v = g.judge(guard::Act::read(paths()[i++ % paths().size()]));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_GuardScopedRead);

void BM_GuardPathWithin(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        bool in = guard::path_within(paths()[i++ % paths().size()], tree().root, tree().root);
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_GuardPathWithin);

void BM_RealPathReference(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        fs::path a = guard::real_path(tree().root, paths()[i++ % paths().size()]);
        fs::path b = guard::real_path(std::nullopt, tree().root);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_RealPathReference);

// The toolkit's check alone, on two paths already real.
void BM_PathIsUnder(benchmark::State& state)
{
    const fs::path inside = guard::real_path(std::nullopt, tree().deep);
    const fs::path beside = fs::path(tree().root.string() + "-other/secret.txt");
    bool flip = false;
    for (auto _ : state) {
        bool in = path_is_under(tree().root, (flip = !flip) ? inside : beside);
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_PathIsUnder);

}  // namespace

BENCHMARK_MAIN();
