// Restoring a skill folder's checkpoint: 2,000 files in 20 folders, of
// which a run changed 200 and to which it added 200 (some in new folders),
// against Debian's `git checkout -f` plus `git clean -fd` on a copy held in
// an ordinary repository, alternated in one run. Each round checks that
// both folders are back at their checkpoint. Prints the medians, the ratio
// (goal: within 2x) and the load.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
namespace improve = pelunox::secretary::improve;

namespace {

constexpr int kFiles = 2000;
constexpr int kFolders = 20;
constexpr int kChanged = 200;
constexpr int kAdded = 200;

void put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string file_name(int i) { return fmt::format("adapters/set{:02}/action_{:04}.js", i % kFolders, i); }

std::string body(int i, const char* version)
{
    std::string s = fmt::format("// action {} ({})\n", i, version);
    while (s.size() < 900)
        s += "const row = document.querySelector('[data-testid=\"row\"]'); if (!row) return {ok: false};\n";
    return s;
}

// What one run leaves in the folder: changed files and added files.
void dirty(const fs::path& folder, int round)
{
    for (int i = 0; i < kChanged; ++i)
        put(folder / file_name((i * 7 + round) % kFiles), body(i, "changed"));
    for (int i = 0; i < kAdded; ++i)
        put(folder / fmt::format("adapters/new{:02}/added_{:04}.js", i % 5, i), body(i, "added"));
}

bool at_checkpoint(const fs::path& folder, int round)
{
    const int probe = (round) % kFiles;
    std::ifstream in(folder / file_name(probe), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == body(probe, "checkpoint") && !fs::exists(folder / "adapters/new00");
}

int git(const fs::path& folder, const std::string& args)
{
    const std::string command = "env GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent git -C '" + folder.string() +
                                "' -c user.name=bench -c user.email=bench@localhost " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

}  // namespace

int skill_restore_bench_main(int, char**)
{
    test::TempDir dir;
    const fs::path skill = dir.path() / "skills" / "webapp-bench";
    const fs::path copy = dir.path() / "copy";
    for (int i = 0; i < kFiles; ++i) {
        put(skill / file_name(i), body(i, "checkpoint"));
        put(copy / file_name(i), body(i, "checkpoint"));
    }
    const auto checkpoint = improve::checkpoint_skill_dir(skill, "checkpoint: before improving webapp-bench");
    if (!checkpoint || git(copy, "init -q") != 0 || git(copy, "add -A") != 0 ||
        git(copy, "commit -q -m checkpoint") != 0) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }

    const int rounds = 15;
    std::vector<double> ours, reference;
    bool wrong = false;
    for (int round = 0; round <= rounds; ++round) {
        dirty(skill, round);
        const double a = bench::time_ms([&] { improve::restore_skill_dir(skill, checkpoint); });
        wrong = wrong || !at_checkpoint(skill, round);
        dirty(copy, round);
        const double b = bench::time_ms([&] { wrong = wrong || git(copy, "checkout -f -q") != 0 || git(copy, "clean -fdq") != 0; });
        wrong = wrong || !at_checkpoint(copy, round);
        if (round == 0)
            continue;  // the first round warms the caches
        ours.push_back(a);
        reference.push_back(b);
    }
    const double m_ours = bench::median(ours), m_ref = bench::median(reference);
    std::printf("restore of a %d-file skill folder (%d changed, %d added), median of %d rounds\n", kFiles, kChanged,
                kAdded, rounds);
    std::printf("  restore_skill_dir:                %8.2f ms\n", m_ours);
    std::printf("  git checkout -f + git clean -fd:  %8.2f ms\n", m_ref);
    std::printf("  ratio: %.2fx (goal: within 2x)   load average: %.2f\n", m_ours / m_ref, bench::load_average());
    if (wrong) {
        std::fprintf(stderr, "a folder was not back at its checkpoint\n");
        return 1;
    }
    return 0;
}
