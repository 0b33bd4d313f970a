// Timing program: installing a staged pack over the HTTP API, beside the
// plain tools doing the same file work in the same run.
//
//   pack_install_bench [rounds]
//
// The pack: a manifest with one workspace and 2,000 text-like files of
// 25,000 bytes (50 MB unpacked), Deflate level 6, made by `zip`. Each round
// stages it afresh (outside the clock) and times POST /api/packs/install
// into a new folder on 127.0.0.1: unpacking into the private folder,
// resolving, creating the company's workspace, copying the files, and the
// registry. The reference unpacks the same archive with `unzip -q` into a
// new folder and copies the workspace's files with `cp -r` into another.
// The two sides take turns (the order swapped every round); each figure is
// the median of its rounds, printed with the load average.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "bench_timing.hpp"
#include "pack_flows/staging.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;

namespace {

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

int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::mt19937 rng(11);
    test::TempDir work;
    const fs::path tree = work.path() / "pack";
    test::write_text(tree / "pack.json",
                     R"({"format":1,"id":"bench","name":"Bench","workspaces":[{"key":"main","name":"Main","path":"main"}]})");
    for (int i = 0; i < 2'000; ++i)
        test::write_text(tree / fmt::format("files/main/d{:02}/f{:04}.md", i / 100, i), text_like(rng, 25'000));
    const fs::path archive = work.path() / "bench.zip";
    if (shell(fmt::format("cd {} && zip -q -r -6 {} .", tree.string(), archive.string())) != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    fs::remove_all(tree);
    const std::string bytes = test::read_text(archive);

    test::RoutedApi api;
    std::vector<double> ours, theirs;
    auto run_ours = [&](int round) {
        auto staged = pack_flows::save_uploaded_archive(api.app->data_dir, bytes, api.app->unpack_limits);
        if (!staged)
            throw std::runtime_error(staged.error().to_string());
        fs::remove_all(staged->folder);  // only the archive is read by the install
        Json body = {{"archive_path", staged->archive.string()},
                     {"answers",
                      {{"company_id", "default"}, {"pack_root", (work.path() / fmt::format("ours{}", round)).string()}}}};
        test::HttpResult reply;
        ours.push_back(bench::time_ms([&] { reply = api.call("POST", "/api/packs/install", body.dump()); }));
        if (reply.status != 200)
            throw std::runtime_error("install failed: " + reply.body);
    };
    auto run_theirs = [&](int round) {
        const fs::path unpacked = work.path() / fmt::format("unzip{}", round);
        const fs::path target = work.path() / fmt::format("theirs{}", round);
        int rc = 0;
        theirs.push_back(bench::time_ms([&] {
            rc = shell(fmt::format("unzip -q {} -d {} && mkdir -p {} && cp -r {}/files/main/. {}", archive.string(),
                                   unpacked.string(), target.string(), unpacked.string(), target.string()));
        }));
        if (rc != 0)
            throw std::runtime_error("unzip or cp failed");
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            run_ours(i);
            run_theirs(i);
        } else {
            run_theirs(i);
            run_ours(i);
        }
        // Outside the clock: this round's output goes, so the disk does not fill.
        std::error_code ec;
        for (const char* prefix : {"ours", "unzip", "theirs"})
            fs::remove_all(work.path() / fmt::format("{}{}", prefix, i), ec);
    }
    const double a = bench::median(ours);
    const double b = bench::median(theirs);
    fmt::print("pack install, 50 MB / 2,000 files ({} rounds, archive {:.1f} MB):\n", rounds, bytes.size() / 1e6);
    fmt::print("  POST /api/packs/install   {:8.1f} ms (median)\n", a);
    fmt::print("  unzip -q + cp -r          {:8.1f} ms (median)\n", b);
    fmt::print("  ratio                     {:8.2f}x   load {:.2f}\n", a / b, bench::load_average());
    return 0;
}
