// The peers of the interface's browser tests (frontend/e2e): the scripted
// provider and a manager on a free port of 127.0.0.1 with a fresh data
// folder. It prints one JSON line with their addresses, then obeys lines on
// its standard input: "restart" starts the manager again on the same port
// and folder; "step <json>" queues the model's answer to its next agent
// step: {"sse": [chunk objects]} streamed (then the usage; "hang": true
// keeps the stream open after the chunks), {"anthropic": [event objects]}
// streamed as a Messages API stream (for a provider of that kind), or
// {"status", "body", "headers"} whole; "text <json>" queues the answer (a JSON text, or
// {"answer", "when"}) to its next request that is not an agent step (a
// summary, an assistant's call) and whose body holds "when". When the input ends (the test runner finished or died) or a signal
// comes, everything it started is stopped.
// PELUNOX_E2E_DIST, when set, names the interface folder to serve. The line
// names the manager's credential ("tokens", by address) and the program.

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
             {"workdir", manager->workdir().string()},
             {"program", std::string(PELUNOX_EXE)},
             {"tokens", Json{{manager->url(""), manager->token()}}}});

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "restart") {
            auto again = manager->restart();
            manager_pid = manager->pid();
            say(again ? Json{{"restarted", true}} : Json{{"error", again.error().message()}});
        } else if (command.starts_with("step ")) {
            auto scripted = Json::parse(command.substr(5), nullptr, false);
            if (!scripted.is_object()) {
                say(Json{{"error", "step: not a JSON object"}});
                continue;
            }
            if (scripted.contains("anthropic") && scripted["anthropic"].is_array()) {
                std::vector<std::string> events;
                for (const auto& e : scripted["anthropic"])
                    events.push_back(e.is_string() ? e.get<std::string>() : e.dump());
                model.step(Reply::anthropic_sse(events));
            } else if (scripted.contains("sse")) {
                std::vector<std::string> chunks;
                for (const auto& c : scripted["sse"])
                    chunks.push_back(c.is_string() ? c.get<std::string>() : c.dump());
                bool hang = scripted.value("hang", false);
                if (!hang)
                    chunks.push_back(usage());
                auto reply = Reply::openai_sse(chunks, !hang);
                model.step(hang ? std::move(reply.hang()) : std::move(reply));
            } else {
                auto reply = Reply::json(scripted.value("status", 200), scripted.value("body", std::string("{}")));
                if (scripted.contains("headers") && scripted["headers"].is_object())
                    for (const auto& [name, value] : scripted["headers"].items())
                        reply.header(name, value.is_string() ? value.get<std::string>() : value.dump());
                model.step(std::move(reply));
            }
            say(Json{{"queued", true}});
        } else if (command.starts_with("text ")) {
            auto said = Json::parse(command.substr(5), nullptr, false);
            if (said.is_object() && said.contains("answer") && said["answer"].is_string()) {
                model.text(said["answer"].get<std::string>(), said.value("when", std::string()));
            } else if (said.is_string()) {
                model.text(said.get<std::string>());
            } else {
                say(Json{{"error", "text: not a JSON text or {\"answer\", \"when\"}"}});
                continue;
            }
            say(Json{{"queued", true}});
        } else if (command == "log") {
            say(Json{{"log", manager->log()}});
        } else if (!command.empty()) {
            say(Json{{"error", "unknown command: " + command}});
        }
    }
    manager_pid = -1;
    return 0;
}
