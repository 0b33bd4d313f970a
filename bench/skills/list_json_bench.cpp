// Timing program: SkillManager::list_json over 500 synthetic skills (goal:
// at most 50 ms), beside references measured in the same run.
//
//   skills_list_bench [skills] [rounds]
//
// 1. list_json: every record's JSON view, sorted by name (each view lists
//    the skill's endpoints folder and looks for its config.json).
// 2. Reference: snapshot and sort alone (the copies, no JSON, no disk).
// 3. Reference: the disk work alone (one listing of each endpoints folder and
//    one stat of each config.json), as plain std::filesystem calls.
// Each figure is the median of the rounds, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "skills/skill_manager.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

template <typename F>
double median_ms(int rounds, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    test::TempDir dir;
    for (int i = 0; i < count; ++i) {
        std::string name = fmt::format("skill-{:04}", i);
        test::write_text(dir.path() / name / "SKILL.md",
                         fmt::format("---\nname: {}\ndescription: Synthetic skill number {} for timing\nversion: "
                                     "1.0.{}\n---\nDo the thing.\n",
                                     name, i, i));
        if (i % 5 == 0)
            test::write_text(dir.path() / name / "server" / "endpoints" / "run.js", "return 1;");
        if (i % 7 == 0)
            test::write_text(dir.path() / name / "config.json", "{}");
    }
    auto manager = skills::SkillManager::with_dir(dir.path());
    size_t listed = manager.list_json().size();

    double list_ms = median_ms(rounds, [&] { (void)manager.list_json(); });
    double snapshot_ms = median_ms(rounds, [&] {
        auto all = manager.snapshot();
        std::stable_sort(all.begin(), all.end(),
                         [](const skills::Skill& a, const skills::Skill& b) { return a.name < b.name; });
    });
    double disk_ms = median_ms(rounds, [&] {
        size_t found = 0;
        for (const auto& skill : manager.snapshot()) {
            std::error_code ec;
            for (fs::directory_iterator it(skill.dir / "server" / "endpoints", ec), end; !ec && it != end;
                 it.increment(ec))
                ++found;
            found += fs::is_regular_file(skill.dir / "config.json", ec);
        }
        if (found == SIZE_MAX)
            std::puts("");
    });

    std::printf("skills listed: %zu (median of %d rounds)\n", listed, rounds);
    std::printf("list_json:                    %8.2f ms  (goal <= 50 ms)\n", list_ms);
    std::printf("reference snapshot+sort only: %8.2f ms\n", snapshot_ms);
    std::printf("reference disk work only:     %8.2f ms\n", disk_ms);
    return list_ms <= 50.0 ? 0 : 1;
}
