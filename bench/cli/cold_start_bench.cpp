// Cold start of `pelunox cli models` on a data directory of 2,000 sessions,
// against `pelunox cli --help` (which builds no state), taken in turns in
// the same run: the wall time from exec to exit, median of the runs. The
// goal is at most twice the help page. The cli role is run through
// cli_driver, the role without the manager hand-off.
//
//   cli_bench cold_start [runs=15] [sessions=2000]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "stores/session_store.hpp"

extern char** environ;

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

double run_ms(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int cold_start_bench_main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    int sessions = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelunox-cli-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return 1;
    std::filesystem::path dir = tmpl;
    ::setenv("PELUNOX_DATA_DIR", dir.c_str(), 1);
    {
        auto app = app::AppState::new_in_dir(dir);
        auto store = app->sessions().lock();
        for (int i = 0; i < sessions; ++i) {
            auto s = store->create_session(fmt::format("Session {}", i), "", dir.string());
            if (s)
                (void)store->add_message(s->id, "user", fmt::format("question {}", i), {});
        }
    }
    std::vector<double> models, help;
    for (int i = 0; i < runs; ++i) {
        models.push_back(run_ms({CLI_DRIVER, "models"}));
        help.push_back(run_ms({CLI_DRIVER, "--help"}));
    }
    double m = median(models), h = median(help);
    fmt::print("{} sessions, {} runs each (median wall time, exec to exit)\n", sessions, runs);
    fmt::print("cli --help:  {:8.1f} ms\n", h);
    fmt::print("cli models:  {:8.1f} ms  ({:.2f}x; goal within 2x)\n", m, m / h);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
