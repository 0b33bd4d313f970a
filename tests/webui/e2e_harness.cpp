// The peers of the interface's browser tests (frontend/e2e): the scripted
// provider and a manager on a free port of 127.0.0.1 with a fresh data
// folder. It prints one JSON line with their addresses, then obeys lines on
// its standard input: "restart" starts the manager again on the same port
// and folder. When the input ends (the test runner finished or died) or a
// signal comes, everything it started is stopped.
// PELUNOX_E2E_DIST, when set, names the interface folder to serve.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "webui/manager_process.hpp"
#include "webui/scripted_model.hpp"

namespace {

std::atomic<pid_t> manager_pid{-1};

void on_signal(int)
{
    pid_t pid = manager_pid.load();
    if (pid > 0)
        ::kill(-pid, SIGKILL);
    ::_exit(2);
}

void say(const pelunox::Json& line)
{
    std::cout << line.dump() << std::endl;
}

}  // namespace

int main()
{
    using namespace pelunox;
    using namespace pelunox::test;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::signal(s, on_signal);
    ::signal(SIGPIPE, SIG_IGN);

    ScriptedModel model;
    // PELUNOX_E2E_DIST serves another build of the interface (a benchmark's
    // reference).
    const char* dist = std::getenv("PELUNOX_E2E_DIST");
    auto started = ManagerProcess::start(PELUNOX_EXE, dist && *dist ? dist : PELUNOX_DIST_DIR);
    if (!started) {
        say(Json{{"error", started.error().message()}});
        return 1;
    }
    auto manager = std::move(*started);
    manager_pid = manager->pid();
    say(Json{{"manager", manager->url("")},
             {"provider", model.server.url("/v1/")},
             {"workdir", manager->workdir().string()}});

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "restart") {
            auto again = manager->restart();
            manager_pid = manager->pid();
            say(again ? Json{{"restarted", true}} : Json{{"error", again.error().message()}});
        } else if (command == "log") {
            say(Json{{"log", manager->log()}});
        } else if (!command.empty()) {
            say(Json{{"error", "unknown command: " + command}});
        }
    }
    manager_pid = -1;
    return 0;
}
