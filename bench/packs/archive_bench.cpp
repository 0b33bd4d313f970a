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
// Each figure is the best of the rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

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
double best_of(int rounds, F once)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        once();
        best = std::min(best, seconds_of(Clock::now() - t0));
    }
    return best;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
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

    const double ours_unpack = best_of(rounds, [&] {
        const auto out = work.path() / "ours";
        fs::remove_all(out);
        if (!packs::unpack_zip(bytes, out, rules))
            std::abort();
    });
    const double unzip_unpack = best_of(rounds, [&] {
        const auto out = work.path() / "theirs";
        fs::remove_all(out);
        if (shell(fmt::format("unzip -q {} -d {}", archive.string(), out.string())) != 0)
            std::abort();
    });
    fs::remove_all(work.path() / "ours");
    fs::remove_all(work.path() / "theirs");
    fmt::print("unpack 20,000 entries / 200 MB: unpack_zip {:.3f} s, unzip -q {:.3f} s, ratio {:.2f} (goal <= 1.5)\n",
               ours_unpack, unzip_unpack, ours_unpack / unzip_unpack);

    // --- export ---------------------------------------------------------
    const auto ws = work.path() / "workspace";
    for (int i = 0; i < 2'000; ++i)
        test::write_text(ws / fmt::format("src/m{:02}/file{:04}.ts", i / 50, i), text_like(rng, 6'000));
    size_t archive_size = 0;
    const double ours_export = best_of(rounds, [&] {
        packs::PackManifest manifest;
        manifest.id = "bench";
        manifest.name = "Bench";
        packs::PackBuilder builder(manifest);
        packs::collect_workspace_files(ws, "w1", builder);
        auto built = std::move(builder).finish();
        if (!built)
            std::abort();
        archive_size = built->archive.size();
    });
    const auto ref_zip = work.path() / "ref.zip";
    const double zip_export = best_of(rounds, [&] {
        fs::remove(ref_zip);
        if (shell(fmt::format("cd {} && zip -q -r -6 {} .", ws.string(), ref_zip.string())) != 0)
            std::abort();
    });
    fmt::print("export 2,000 files / 12 MB: walk+builder+archive {:.3f} s ({} bytes), zip -r -6 {:.3f} s ({} bytes), "
               "ratio {:.2f} (goal <= 1.5)\n",
               ours_export, archive_size, zip_export, fs::file_size(ref_zip), ours_export / zip_export);
    return 0;
}
