// Speed of two workflow action nodes against command-line references in the
// same run, rounds alternating, medians printed:
//  - act.file.search over a tree of 50,000 files in 500 folders for a name
//    that one file has (the walk reads the whole tree), against
//    `find <root> -iname '*needle*'` (goal: within 2x);
//  - an act.web fetch of a 10 MB page from a python3 server on 127.0.0.1,
//    against `curl -s -o /dev/null` of the same page (goal: within 1.5x).
// BENCH_ROUNDS sets the number of rounds (default 7); BENCH_ONLY=search or
// BENCH_ONLY=web runs one of the two.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "core/async.hpp"
#include "platform/process.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"
#include "workflow_engine/action_nodes.hpp"
#include "workflow_engine/file_ops.hpp"
#include "workflow_engine/handle.hpp"
#include "workflow_engine/services.hpp"

using namespace pelunox;
using namespace pelunox::workflow_engine;
namespace fs = std::filesystem;

namespace {

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void compare(const char* what, int rounds, const std::function<void()>& ours, const std::function<void()>& theirs,
             const char* reference, double goal)
{
    ours();
    theirs();  // warm both
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(bench::time_ms(ours));
        b.push_back(bench::time_ms(theirs));
    }
    double ratio = bench::median(a) / bench::median(b);
    fmt::print("{}: ours {:.1f} ms, {} {:.1f} ms, ratio {:.2f} (goal <= {:.1f}: {}), load {:.1f}\n", what,
               bench::median(a), reference, bench::median(b), ratio, goal, ratio <= goal ? "met" : "missed",
               bench::load_average());
}

}  // namespace

int action_nodes_bench_main(int, char**)
{
    // The page fetched is served on this machine, which a workflow's fetch
    // reaches by default.
    const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 7;
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    pelunox::test::TempDataDir data;
    pelunox::test::TempDir files;
    const fs::path root = files.path() / "ws";
    for (int d = 0; d < (only == "web" ? 0 : 500); ++d) {
        fs::path folder = root / fmt::format("part-{:03}/inner-{}", d / 10, d % 10);
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            FILE* out = std::fopen((folder / fmt::format("file-{}.txt", f)).c_str(), "w");
            if (out)
                std::fclose(out);
        }
    }
    pelunox::test::write_text(root / "part-031/inner-7/the-needle.txt", "x");
    auto app = app::AppState::new_in_dir(data.path);
    auto made = app->workspaces().lock()->create_workspace("Bench", root.string());
    if (!made)
        throw std::runtime_error(made.error().message());

    models::Node search;
    search.id = "s";
    search.kind = "act.file.search";
    search.extra = Json{{"query", "NEEDLE"}};
    ContextBag none;
    if (only != "web")
        compare("act.file.search over 50,000 files", rounds,
            [&] {
                std::string found = exec_file_op(*app, made->id, search, none);
                if (found.find("the-needle.txt") == std::string::npos)
                    throw std::runtime_error("search missed: " + found);
            },
            [&] { shell(fmt::format("find '{}' -iname '*needle*' >/dev/null", root.string())); }, "find -iname", 2.0);

    platform::SpawnOptions o;
    o.program = "python3";
    o.args = {std::string(WORKFLOW_ENGINE_FIXTURES) + "/web_peer.py"};
    o.stdout_mode = platform::Stdio::Pipe;
    auto peer = platform::Process::spawn(o);
    if (!peer)
        throw std::runtime_error(peer.error().message());
    std::string port;
    char c;
    while (::read(peer->stdout_fd(), &c, 1) == 1 && c != '\n')
        port += c;
    const std::string url = fmt::format("http://127.0.0.1:{}/big", port);
    models::Node fetch;
    fetch.id = "f";
    fetch.kind = "act.web";
    fetch.extra = Json{{"mode", "fetch"}, {"query", url}};
    EngineServices services;
    services.app = std::make_shared<const EngineHandle>(*app);
    if (only != "search")
        compare("act.web fetch of a 10 MB page", rounds,
            [&] {
                ContextBag bag;
                auto done = block_on(act_web(services, fetch, bag));
                if (!done || bag.text("f.result").size() < 9'000'000)
                    throw std::runtime_error("fetch failed: " + bag.text("f.result").substr(0, 200));
            },
            [&] { shell(fmt::format("curl -s -o /dev/null '{}'", url)); }, "curl", 1.5);
    return 0;
}
