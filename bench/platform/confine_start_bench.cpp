// What confining the model's processes costs a manager's start, side by
// side in one run:
// - in this process, the set-up of the manager's policy (a data folder and
//   a key folder hidden, its ports and its services' block closed) built on
//   the calling thread, as a start used to wait for it; then built on a
//   thread of its own, the time until the call returns and until the first
//   confined spawn (/bin/true) has ended, against an unconfined one;
// - exec to the first 200 answer on GET /api/health of `pelunox manager`
//   (each given binary, on a fresh data folder), and of a bare Beast server
//   (bare_health_server, the yardstick), taken in turns; and, for the
//   manager, exec to the answer of its first request past the health check
//   (GET /api/sessions), which waits until its services have started.
//
//   confine_start_bench [runs=10] [pelunox binary] [another pelunox binary to compare]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/probe.hpp"
#include "platform/confine.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;
namespace confine = platform::confine;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool run_true(bool confined)
{
    platform::SpawnOptions o;
    o.program = "/bin/true";
    o.confined = confined;
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(20)});
    return r && r->status && r->status->success();
}

struct Started {
    pid_t pid = -1;
    double ms = -1;          // negative: never healthy
    double serving_ms = -1;  // negative: never answered past the health check
};

Started start(const std::vector<std::string>& argv, const std::filesystem::path& data_dir, std::uint16_t port,
              bool serving)
{
    std::fflush(stdout);
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("PELUNOX_DATA_DIR", data_dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (data_dir / "xdg").c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Started out{pid};
    while (Clock::now() - t0 < std::chrono::seconds(20)) {
        if (app::is_manager_up_on("127.0.0.1", port)) {
            out.ms = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (out.ms >= 0 && serving) {
        auto answer = app::raw_exchange(
            "127.0.0.1", port,
            fmt::format("GET /api/sessions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port),
            20000);
        if (answer.starts_with("HTTP/1.1 200"))
            out.serving_ms = ms_since(t0);
    }
    return out;
}

void stop(pid_t pid, std::uint16_t port)
{
    app::post_shutdown_on("127.0.0.1", port);
    int status = 0;
    for (int w = 0; w < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, WNOHANG);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<std::string> binaries = {argc > 2 ? argv[2] : PELUNOX_BIN};
    if (argc > 3)
        binaries.emplace_back(argv[3]);

    // The set-up in this process, with the manager's policy.
    test::TempDir root;
    confine::Policy policy;
    policy.hidden = {root.path() / "data", root.path() / "config" / "pelunox"};
    policy.ports = {static_cast<std::uint16_t>(test::free_port()), 8788};
    policy.port_range = platform::service_ports();
    std::vector<double> inline_ms, later_return_ms, later_first_spawn_ms, plain_spawn_ms, confined_spawn_ms;
    bool active = false;
    std::string reason;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto s = confine::configure(policy);
        inline_ms.push_back(ms_since(t0));
        active = s.active;
        reason = s.reason;

        t0 = Clock::now();
        confine::configure_later(policy);
        later_return_ms.push_back(ms_since(t0));
        if (!run_true(true))
            std::printf("a confined spawn failed\n");
        later_first_spawn_ms.push_back(ms_since(t0));

        t0 = Clock::now();
        run_true(true);
        confined_spawn_ms.push_back(ms_since(t0));
        t0 = Clock::now();
        run_true(false);
        plain_spawn_ms.push_back(ms_since(t0));
    }
    std::printf("confinement here: %s\n", active ? "active" : ("not active: " + reason).c_str());
    std::printf("set-up on the calling thread (what a start waited for): median %.1f ms over %d runs\n",
                median(inline_ms), runs);
    std::printf("set-up on its own thread: the call returns in %.3f ms; the first confined spawn ends %.1f ms after "
                "the call\n",
                median(later_return_ms), median(later_first_spawn_ms));
    std::printf("a later spawn of /bin/true: confined %.1f ms, unconfined %.1f ms\n", median(confined_spawn_ms),
                median(plain_spawn_ms));

    // Exec to healthy, the bare server and each binary in turns.
    std::vector<std::vector<double>> manager_ms(binaries.size()), serving_ms(binaries.size());
    std::vector<double> bare_ms;
    for (int i = 0; i < runs; ++i) {
        for (size_t b = 0; b <= binaries.size(); ++b) {
            test::TempDir dir;
            std::uint16_t port = test::free_port();
            auto p = std::to_string(port);
            bool bare = b == binaries.size();
            auto args = bare ? std::vector<std::string>{BARE_SERVER_BIN, p}
                             : std::vector<std::string>{binaries[b], "manager", "--port", p};
            auto started = start(args, dir.path(), port, !bare);
            if (started.ms >= 0)
                (bare ? bare_ms : manager_ms[b]).push_back(started.ms);
            if (started.serving_ms >= 0)
                serving_ms[b].push_back(started.serving_ms);
            stop(started.pid, port);
        }
    }
    std::printf("bare Beast server, exec to healthy: median %.1f ms over %zu runs\n", median(bare_ms), bare_ms.size());
    for (size_t b = 0; b < binaries.size(); ++b)
        std::printf("%s manager, exec to healthy: median %.1f ms over %zu runs (%.1fx the bare server); exec to its "
                    "first answer past the health check: median %.1f ms over %zu runs\n",
                    binaries[b].c_str(), median(manager_ms[b]), manager_ms[b].size(),
                    median(manager_ms[b]) / median(bare_ms), median(serving_ms[b]), serving_ms[b].size());
    return 0;
}
