// Workspace index speed on a generated source tree of 8,000 files (about
// 6 MB of text in 40 folders), every figure the median of several runs:
//  - the first index of the tree (walk, read, cut, postings, index folder);
//  - a refresh of the unchanged tree (goal: <= 1 s);
//  - a warm query for a word that 25 files hold, against ripgrep (`rg -l
//    <word>`, Debian ripgrep) searching the same tree for the same word in
//    the same run (goal: <= 1/10 of ripgrep's time).
// A timing program: it prints one table and exits 0 whatever the figures.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "workspace_index/index_manager.hpp"

extern char** environ;

using namespace pelunox;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr int kFiles = 8000;
constexpr const char* kRareWord = "quokkaroutine";

// A source-like file: lines of identifiers and keywords.
std::string source_file(std::mt19937& rng, const std::vector<std::string>& vocabulary, bool rare)
{
    static const char* keywords[] = {"fn", "let", "return", "struct", "impl", "if", "else", "for", "match", "pub"};
    std::uniform_int_distribution<size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> lines(6, 18), per_line(3, 7), keyword(0, 9);
    std::string out;
    int n = lines(rng);
    for (int l = 0; l < n; ++l) {
        out += "    ";
        out += keywords[keyword(rng)];
        for (int w = per_line(rng); w > 0; --w) {
            out += ' ';
            out += vocabulary[word(rng)];
        }
        if (rare && l == n / 2)
            out += std::string(" ") + kRareWord;
        out += ";\n";
    }
    return out;
}

double median_seconds(int runs, const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a program with its output sent to /dev/null; false when it could not
// be started.
bool run_quietly(std::vector<std::string> argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace

int main()
{
    test::TempDir tree, data;
    std::mt19937 rng(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 3000; ++i)
        vocabulary.push_back(fmt::format("{}_{}", i % 2 ? "handle" : "value", i));
    size_t bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string text = source_file(rng, vocabulary, i % 320 == 0);
        bytes += text.size();
        test::write_text(tree.path() / fmt::format("mod{:02}", i % 40) / fmt::format("file{:04}.rs", i), text);
    }

    std::string first_report;
    double first = median_seconds(3, [&] {
        fs::remove_all(data.path() / "index");
        workspace_index::IndexManager manager(data.path());
        first_report = manager.search(tree.path(), kRareWord, 20, std::nullopt);
    });

    workspace_index::IndexManager manager(data.path());
    manager.search(tree.path(), kRareWord, 20, std::nullopt);
    manager.refresh_interval = std::chrono::seconds(0);
    double refresh = median_seconds(5, [&] { manager.search(tree.path(), kRareWord, 20, std::nullopt); });

    manager.refresh_interval = std::chrono::hours(1);
    std::string report;
    const int queries = 200;
    double query = median_seconds(5, [&] {
        for (int i = 0; i < queries; ++i)
            report = manager.search(tree.path(), kRareWord, 20, std::nullopt);
    }) / queries;

    bool have_rg = run_quietly({"rg", "--version"});
    double rg = have_rg ? median_seconds(5, [&] { run_quietly({"rg", "-l", kRareWord, tree.path().string()}); }) : 0;

    size_t hits = 0;
    for (size_t at = 0; (at = report.find("  hits=", at)) != std::string::npos; ++at)
        ++hits;
    std::printf("workspace index, %d files, %.1f MB of text\n", kFiles, double(bytes) / 1e6);
    std::printf("  %s\n", manager.status(tree.path()).c_str());
    std::printf("  %-44s %10.3f s\n", "first index", first);
    std::printf("  %-44s %10.3f s   (goal <= 1 s)\n", "refresh of the unchanged tree", refresh);
    std::printf("  %-44s %10.3f ms  (%zu files found)\n", "warm query", query * 1e3, hits);
    if (have_rg)
        std::printf("  %-44s %10.3f ms  (query/rg = 1/%.0f; goal <= 1/10)\n", "reference: rg -l on the same tree",
                    rg * 1e3, rg / query);
    else
        std::printf("  reference: rg is not installed (Debian ripgrep)\n");
    return 0;
}
