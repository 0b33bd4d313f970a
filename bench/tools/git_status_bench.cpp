// What running the git tool's repository work in a helper command of its own
// costs a `git_status` call: the tool's call on a repository of 500 files
// (two of them edited), with the helper started as a process of the model's
// where nothing is confined and under the model's confinement (the data
// folder hidden), against the engine's same work done in this process, as
// the tool did it before (the reference, measured in the same run).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "git_internal/tool_requests.hpp"
#include "platform/confine.hpp"
#include "tools/tools.hpp"

namespace {

namespace fs = std::filesystem;
namespace confine = pelunox::platform::confine;

constexpr int kRepoFiles = 500;

struct GitWorld {
    fs::path root;
    fs::path data;
    fs::path ws;

    GitWorld()
    {
        root = fs::temp_directory_path() / ("pelunox-git-status-bench-" + std::to_string(::getpid()));
        data = root / "data";
        ws = root / "ws";
        fs::create_directories(data);
        fs::create_directories(ws / "repo" / "src");
        for (int i = 0; i < kRepoFiles; ++i)
            std::ofstream(ws / "repo" / "src" / (std::to_string(i) + ".txt")) << "line " << i << "\n";
        const std::string git = "git -c user.name=b -c user.email=b@example.invalid -c init.defaultBranch=main -C '" +
                                (ws / "repo").string() + "' ";
        if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m first").c_str()) != 0)
            std::abort();
        std::ofstream(ws / "repo" / "src" / "1.txt") << "edited\n";
        std::ofstream(ws / "repo" / "src" / "2.txt") << "edited\n";
        // Past the engine's margin for files stamped in the same moment as
        // the index, with git's index refreshed, as in a repository worked
        // in for a while: each call finds every file's stamp settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (std::system((git + "update-index -q --refresh >/dev/null").c_str()) < 0)
            std::abort();
        ::setenv("PELUNOX_DATA_DIR", data.c_str(), 1);
        if (!std::getenv("PELUNOX_GIT_HELPER"))
            ::setenv("PELUNOX_GIT_HELPER", PELUNOX_GIT_HELPER_PATH, 1);
    }
    ~GitWorld()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

GitWorld& git_world()
{
    static GitWorld w;
    return w;
}

void status_seen(benchmark::State& state, const std::string& out)
{
    if (out.find("1.txt") == std::string::npos)
        state.SkipWithError(out.c_str());
}

void BM_GitStatusInProcessReference(benchmark::State& state)
{
    auto& w = git_world();
    pelunox::tools::Tools t = pelunox::tools::Tools::make({w.ws, std::nullopt}, nullptr, "s", "m");
    const pelunox::Json request = {{"op", "status"}, {"folder", (w.ws / "repo").string()}};
    for (auto _ : state) {
        std::string out;
        if (!t.gate_read(w.ws / "repo"))
            out = t.hide_secrets(pelunox::git_internal::answer_request(request));
        status_seen(state, out);
        benchmark::DoNotOptimize(out);
    }
}

void status_calls(benchmark::State& state, bool confined)
{
    auto& w = git_world();
    if (confined) {
        const auto status = confine::configure({{w.data}, {}, {}, true});
        if (!status.files) {
            state.SkipWithError(("nothing is confined here: " + status.reason).c_str());
            return;
        }
    } else {
        confine::configure({});
    }
    pelunox::tools::Tools t = pelunox::tools::Tools::make({w.ws, std::nullopt}, nullptr, "s", "m");
    for (auto _ : state) {
        const std::string out = t.git_status("repo");
        status_seen(state, out);
        benchmark::DoNotOptimize(out);
    }
    confine::configure({});
}

void BM_GitStatusToolHelperUnconfined(benchmark::State& state) { status_calls(state, false); }
void BM_GitStatusToolHelperConfined(benchmark::State& state) { status_calls(state, true); }

BENCHMARK(BM_GitStatusInProcessReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GitStatusToolHelperUnconfined)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GitStatusToolHelperConfined)->Unit(benchmark::kMicrosecond);

}  // namespace
