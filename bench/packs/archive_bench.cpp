// Timing program: unpacking and exporting pack archives, each beside the
// Info-ZIP tool doing the same work in the same run.
//
//   packs_archive_bench [rounds]
//
// 1. Unpack: an archive of 20,000 entries and 200 MB unpacked (text-like
//    content, Deflate level 6, made by `zip`) into an empty folder, against
//    `unzip -q` of the same archive into another empty folder. Ours starts
//    from the bytes in memory (as an install has them after the download);
//    unzip reads the file, which the first round has put in the page cache.
// 2. Export: a workspace of 2,000 text files (about 12 MB) walked into a
//    PackBuilder and finished into an archive in memory, against
//    `zip -r -6 -q` of the same folder writing its archive file.
// The two sides of each comparison take turns, round by round (the order
// swapped every round), so a change in the machine's load falls on both;
// each figure is the median of its rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "packs/builder.hpp"
#include "packs/unpack.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

// Text that deflates about as well as source code does.
std::string text_like(std::mt19937& rng, size_t size)
{
    static const char* words[] = {"return", "value", "const", "auto", "pack", "file", "name", "if", "for",
                                  "while", "struct", "std::string", "int", "{", "}", "(", ")", ";", "\n", "    "};
    std::string out;
    out.reserve(size + 16);
    std::uniform_int_distribution<int> pick(0, 19);
    std::uniform_int_distribution<int> num(0, 99999);
    while (out.size() < size) {
        out += words[pick(rng)];
        out += ' ';
        if (pick(rng) == 0)
            out += std::to_string(num(rng));
    }
    out.resize(size);
    return out;
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double timed(F once)
{
    const auto t0 = Clock::now();
    once();
    return seconds_of(Clock::now() - t0);
}

// Median times of `ours` and `theirs`, run in turns; `clear` runs before
// each of them, outside the clock.
template <typename C, typename A, typename B>
std::pair<double, double> alternating(int rounds, C clear, A ours, B theirs)
{
    std::vector<double> a, b;
    auto run_a = [&] {
        clear();
        a.push_back(timed(ours));
    };
    auto run_b = [&] {
        clear();
        b.push_back(timed(theirs));
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            run_a();
            run_b();
        } else {
            run_b();
            run_a();
        }
    }
    return {bench::median(a), bench::median(b)};
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// The machine's load averages (1, 5, 15 minutes), printed beside each figure.
std::string load_average()
{
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f)
        return "?";
    char buf[128] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string text(buf, n);
    size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields)
        cut = text.find(' ', cut + (fields ? 1 : 0));
    return text.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    fmt::print("load at start {}\n", load_average());
    std::mt19937 rng(7);
    test::TempDir work;

    // --- unpacking ------------------------------------------------------
    const auto tree = work.path() / "tree";
    for (int i = 0; i < 20'000; ++i)
        test::write_text(tree / fmt::format("d{:03}/f{:05}.txt", i / 100, i), text_like(rng, 10'000));
    const auto archive = work.path() / "big.zip";
    if (shell(fmt::format("cd {} && zip -q -r -6 {} .", tree.string(), archive.string())) != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    const std::string bytes = test::read_text(archive);
    fs::remove_all(tree);
    packs::UnpackRules rules;
    rules.limits.max_bytes = 1ull << 30;

    // Each side's previous output is removed before its clock starts.
    const auto ours_out = work.path() / "ours";
    const auto theirs_out = work.path() / "theirs";
    const auto [ours_unpack, unzip_unpack] = alternating(
        rounds,
        [&] {
            fs::remove_all(ours_out);
            fs::remove_all(theirs_out);
        },
        [&] {
            if (!packs::unpack_zip(bytes, ours_out, rules))
                std::abort();
        },
        [&] {
            if (shell(fmt::format("unzip -q {} -d {}", archive.string(), theirs_out.string())) != 0)
                std::abort();
        });
    fs::remove_all(work.path() / "ours");
    fs::remove_all(work.path() / "theirs");
    fmt::print("unpack 20,000 entries / 200 MB: unpack_zip {:.3f} s, unzip -q {:.3f} s, ratio {:.2f} (goal <= 1.5); "
               "load {}\n",
               ours_unpack, unzip_unpack, ours_unpack / unzip_unpack, load_average());

    // --- export ---------------------------------------------------------
    const auto ws = work.path() / "workspace";
    for (int i = 0; i < 2'000; ++i)
        test::write_text(ws / fmt::format("src/m{:02}/file{:04}.ts", i / 50, i), text_like(rng, 6'000));
    size_t archive_size = 0;
    std::uintmax_t ref_size = 0;
    const auto ref_zip = work.path() / "ref.zip";
    const auto [ours_export, zip_export] = alternating(rounds, [&] { fs::remove(ref_zip); }, [&] {
        packs::PackManifest manifest;
        manifest.id = "bench";
        manifest.name = "Bench";
        packs::PackBuilder builder(manifest);
        packs::collect_workspace_files(ws, "w1", builder);
        auto built = std::move(builder).finish();
        if (!built)
            std::abort();
        archive_size = built->archive.size();
    }, [&] {
        if (shell(fmt::format("cd {} && zip -q -r -6 {} .", ws.string(), ref_zip.string())) != 0)
            std::abort();
        ref_size = fs::file_size(ref_zip);
    });
    fmt::print("export 2,000 files / 12 MB: walk+builder+archive {:.3f} s ({} bytes), zip -r -6 {:.3f} s ({} bytes), "
               "ratio {:.2f} (goal <= 1.5); load {}\n",
               ours_export, archive_size, zip_export, ref_size, ours_export / zip_export, load_average());
    return 0;
}
