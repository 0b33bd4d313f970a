// Saving 50 MB of e-mail attachments (ten 5 MB files of random bytes, as
// the connector answers them: Base64 texts in a parsed JSON list) with
// save_attachments, against coreutils `base64 -d` writing the same ten
// files from Base64 files on disk, rounds alternating in the same run, each
// round into a fresh folder; medians printed (goal: within 2x).
// BENCH_ROUNDS sets the number of rounds (default 7).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/channel_nodes.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

int main()
{
    constexpr int kFiles = 10;
    constexpr std::size_t kSize = 5 * 1024 * 1024;
    const char* rounds_env = std::getenv("BENCH_ROUNDS");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 7;
    test::TempDir dir;

    std::mt19937_64 rng(42);
    Json list = Json::array();
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(kSize, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        std::string b64 = base64_encode(bytes);
        std::ofstream(dir.path() / fmt::format("in{}.b64", i), std::ios::binary) << b64;
        list.push_back(Json{{"filename", fmt::format("part{}.bin", i)}, {"b64", std::move(b64)}});
    }

    int round = 0;
    auto fresh = [&](const char* who) {
        fs::path out = dir.path() / fmt::format("{}-{}", who, round);
        fs::create_directories(out);
        return out;
    };
    auto ours = [&] {
        auto saved = workflow_engine::save_attachments(fresh("ours"), list);
        if (saved.files.size() != kFiles)
            throw std::runtime_error("not every attachment was saved");
    };
    auto theirs = [&] {
        fs::path out = fresh("ref");
        std::string cmd;
        for (int i = 0; i < kFiles; ++i)
            cmd += fmt::format("base64 -d '{}' > '{}' && ", (dir.path() / fmt::format("in{}.b64", i)).string(),
                               (out / fmt::format("part{}.bin", i)).string());
        cmd += "true";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("base64 -d failed");
    };
    auto clean = [&] {
        fs::remove_all(dir.path() / fmt::format("ours-{}", round));
        fs::remove_all(dir.path() / fmt::format("ref-{}", round));
        ++round;
    };

    ours();
    theirs();  // warm both
    clean();
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(bench::time_ms(ours));
        b.push_back(bench::time_ms(theirs));
        clean();
    }
    const double ratio = bench::median(a) / bench::median(b);
    fmt::print("save 50 MB of attachments: ours {:.1f} ms, base64 -d {:.1f} ms, ratio {:.2f} (goal <= 2.0: {}), "
               "load {:.1f}\n",
               bench::median(a), bench::median(b), ratio, ratio <= 2.0 ? "met" : "missed", bench::load_average());
    return 0;
}
