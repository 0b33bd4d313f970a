// What confining one command of the model's costs, side by side in one run:
// /bin/true started unconfined and confined, in turns, under the manager's
// policy (a data folder and a key folder hidden, its port and its services'
// block closed, the desktop's folders covered, the caches writable, a judge
// of programs set); and the same for a shell that runs one more program
// (bash -c '/bin/true; /bin/true'), whose second program is judged at its
// exec; and /bin/true started for a chat session (its processes in a
// namespace of the session's own, /tmp, /var/tmp and /dev/shm bound to its
// folders), with an environment of the manager's size to sift; and the
// first command of a new chat session each time (its namespace and its
// folders made for it). Prints the
// medians and the extra cost of confinement, which must
// stay within 5 ms (the exit status says whether it did).
//
//   confine_spawn_bench [runs=200]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "platform/confine.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace confine = platform::confine;

namespace {

bool run(const std::vector<std::string>& argv, bool confined, const std::string& session)
{
    platform::SpawnOptions o;
    o.program = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.confined = confined;
    o.model_session = session;
    o.judged_command = "/bin/true";
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(20)});
    return r && r->status && r->status->success();
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    test::TempDir root;
    confine::Policy policy;
    policy.hidden = {root.path() / "data", root.path() / "config"};
    policy.ports = {8090};
    policy.port_range = platform::service_ports();
    policy.covered = {"/tmp/.X11-unix"};
    if (const char* home = std::getenv("HOME"))
        policy.writable = {std::string(home) + "/.cache", std::string(home) + "/.npm"};
    auto s = confine::configure(policy);
    // Rules that do not change, as the manager's guard tells them apart.
    const auto rules = std::make_shared<int>(0);
    confine::set_exec_judge(
        [](const std::vector<std::string>& a, const std::string&) -> std::optional<std::string> {
            if (!a.empty() && a[0] == "curl")
                return std::string("denied");
            return std::nullopt;
        },
        [rules] { return std::shared_ptr<const void>(rules); });
    s = confine::status();
    std::printf("confinement: files %d, network %d, writes %d, desktop %d, exec %d (Landlock ABI %d)%s%s\n", s.files,
                s.network, s.writes, s.desktop, s.exec, s.landlock_abi, s.reason.empty() ? "" : ": ",
                s.reason.c_str());
    // A manager's environment holds a few dozen variables the model's
    // processes never get.
    for (int i = 0; i < 40; ++i)
        ::setenv(fmt::format("BENCH_INHERITED_{}", i).c_str(), "a value of the user's session", 1);
    struct Series {
        const char* name;
        std::vector<std::string> argv;
        std::string session;
        bool new_session = false;
        std::vector<double> plain, confined;
    } series[] = {
        {"/bin/true", {"/bin/true"}, "", false, {}, {}},
        {"bash -c '/bin/true; /bin/true'", {"/bin/bash", "-c", "/bin/true; /bin/true"}, "", false, {}, {}},
        {"/bin/true for a chat session", {"/bin/true"}, "bench-session", false, {}, {}},
        {"/bin/true first of a new session", {"/bin/true"}, "bench-new", true, {}, {}},
    };
    // Warm-up, then the two kinds in turns so that the machine's load
    // weighs on both alike.
    for (auto& x : series) {
        run(x.argv, false, x.session);
        run(x.argv, true, x.session);
    }
    bool ok = true;
    for (int i = 0; i < runs; ++i)
        for (auto& x : series) {
            const std::string session = x.new_session ? fmt::format("{}-{}", x.session, i) : x.session;
            x.plain.push_back(bench::time_ms([&] { ok = run(x.argv, false, session) && ok; }));
            x.confined.push_back(bench::time_ms([&] { ok = run(x.argv, true, session) && ok; }));
            if (x.new_session)
                confine::remove_session_temp(session);
        }
    if (!ok) {
        std::printf("a run failed\n");
        return 1;
    }
    bool within = true;
    for (auto& x : series) {
        double plain = bench::median(x.plain), confined = bench::median(x.confined);
        double extra = confined - plain;
        within = within && extra <= 5.0;
        std::printf("%-34s unconfined %6.2f ms  confined %6.2f ms  extra %5.2f ms (median of %d; load %.1f)\n", x.name,
                    plain, confined, extra, runs, bench::load_average());
    }
    std::printf("%s\n", within ? "within 5 ms" : "OVER 5 ms");
    confine::remove_session_temp("bench-session");
    confine::set_exec_judge({});
    confine::configure({});
    return within ? 0 : 2;
}
