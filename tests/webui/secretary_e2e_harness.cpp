// The peers of the Secretary's and remote access's browser tests
// (frontend/e2e/scenarios/Secretary*.mjs), chosen by PELUNOX_E2E_PEERS:
//
//   remote     the relay program on 127.0.0.1 and two managers connected
//              to it under the services "guest" (the page's, "manager")
//              and "owner" ("second");
//   secretary  a private X display, the fixture messenger's site, a model
//              that answers the Secretary's sign-in and learning by what
//              it is asked, and a manager on that display.
//
// It prints one JSON line with their addresses, then answers "log" with
// the managers' output; with the messenger, "receive <JSON message>" gives
// the messenger a contact's message and "sent" lists what its page sent. When its input ends (the runner finished or died)
// or a signal comes, everything it started is stopped.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http_client.hpp"
#include "bridge_config/config.hpp"
#include "platform/process.hpp"
#include "secretary/fixtures/display.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "webui/manager_process.hpp"
#include "webui/secretary_e2e_peers.hpp"

namespace {

using namespace pelunox;
using namespace pelunox::test;

// Process groups to end on a signal (the relay or the X server, and the
// managers).
std::atomic<pid_t> groups[4] = {-1, -1, -1, -1};

void on_signal(int)
{
    for (auto& g : groups) {
        pid_t pid = g.load();
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
    ::_exit(2);
}

void say(const Json& line)
{
    std::cout << line.dump() << std::endl;
}

// The relay program as a server runs it; it says one line once it listens.
Result<platform::Process> start_relay(uint16_t port, const std::string& token)
{
    platform::SpawnOptions o;
    o.program = PELUNOX_RELAY;
    o.env_set = {{"PNX_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port)},
                 {"PNX_BRIDGE_MANAGER_TOKEN", token},
                 {"PNX_BRIDGE_SERVICE", "pelunox"}};
    o.stderr_mode = platform::Stdio::Inherit;
    auto p = platform::Process::spawn(o);
    if (!p)
        return tl::unexpected(p.error());
    std::string seen;
    while (seen.find('\n') == std::string::npos) {
        pollfd fd{p->stdout_fd(), POLLIN, 0};
        if (::poll(&fd, 1, 30000) <= 0)
            return fail("the relay program did not start");
        char buf[256];
        ssize_t n = ::read(p->stdout_fd(), buf, sizeof buf);
        if (n <= 0)
            return fail("the relay program ended: " + seen);
        seen.append(buf, static_cast<size_t>(n));
    }
    return std::move(*p);
}

// Points a manager at the relay as a deployed self-hosted one under
// `service` (bridge.json, read at start: the manager starts again); done
// once its session is connected.
Result<void> join_relay(ManagerProcess& m, uint16_t relay, const std::string& token, const std::string& service)
{
    const auto data = m.workdir() / "data";
    // bridge.json holds its tokens protected with the key of the manager's
    // home: read and written here with that key, while the manager is down.
    TRY(m.restart([&]() -> Result<void> {
        const char* config_home = std::getenv("XDG_CONFIG_HOME");
        const std::optional<std::string> kept = config_home ? std::optional<std::string>(config_home) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (m.workdir() / "home" / ".config").c_str(), 1);
        auto cfg = bridge_config::BridgeConfig::load(data);
        cfg.mode = "remote";
        cfg.remote.host = "127.0.0.1";
        cfg.remote.bridge_port = relay;
        cfg.remote.deployed = true;
        cfg.remote.manager_token = token;
        cfg.remote.service = service;
        auto saved = cfg.save(data);
        if (kept)
            ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        return saved;
    }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        auto got = Json::parse(http_call(m.port(), "GET", "/api/settings/bridge").body, nullptr, false);
        if (got.is_object() && got.value("connected", false))
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("the manager of " + service + " did not connect to the relay");
}

std::string logs(const std::vector<ManagerProcess*>& managers)
{
    std::string all;
    for (auto* m : managers)
        all += "--- manager on " + m->url("") + "\n" + m->log() + "\n";
    return all;
}

int run_remote()
{
    const uint16_t port = free_port();
    const std::string token = bridge_config::generate_token();
    auto relay = start_relay(port, token);
    if (!relay) {
        say(Json{{"error", relay.error().message()}});
        return 1;
    }
    groups[0] = relay->pid();
    auto guest = ManagerProcess::start(PELUNOX_EXE, PELUNOX_DIST_DIR);
    auto owner = guest ? ManagerProcess::start(PELUNOX_EXE, PELUNOX_DIST_DIR) : std::move(guest);
    if (!guest || !owner) {
        say(Json{{"error", (!guest ? guest : owner).error().message()}});
        return 1;
    }
    for (auto [m, service] : {std::pair{guest->get(), "guest"}, std::pair{owner->get(), "owner"}})
        if (auto joined = join_relay(*m, port, token, service); !joined) {
            say(Json{{"error", joined.error().message() + "\n" + logs({guest->get(), owner->get()})}});
            return 1;
        }
    // After their restarts.
    groups[1] = (*guest)->pid();
    groups[2] = (*owner)->pid();
    say(Json{{"manager", (*guest)->url("")},
             {"second", (*owner)->url("")},
             {"workdir", (*guest)->workdir().string()},
             {"tokens", Json{{(*guest)->url(""), (*guest)->token()}, {(*owner)->url(""), (*owner)->token()}}}});
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "log")
            say(Json{{"log", logs({guest->get(), owner->get()})}});
        else if (!command.empty())
            say(Json{{"error", "unknown command: " + command}});
    }
    for (auto& g : groups)
        g = -1;
    return 0;
}

int run_secretary()
{
    PrivateDisplay display;
    if (!display) {
        say(Json{{"error", "Xvfb could not start"}});
        return 1;
    }
    groups[0] = display.pid();
    SecretaryPeers peers;
    std::vector<std::string> env = {"DISPLAY=" + display.name};
    // Chromium refuses to run as root with its sandbox: the Secretary's
    // browsers start through a wrapper that turns it off.
    TempDir wrapper;
    if (::getuid() == 0) {
        const auto script = wrapper.path() / "chromium";
        write_text(script, "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env.push_back("BROWSER_PATH=" + script.string());
    }
    auto manager = ManagerProcess::start(PELUNOX_EXE, PELUNOX_DIST_DIR, env);
    if (!manager) {
        say(Json{{"error", manager.error().message()}});
        return 1;
    }
    groups[1] = (*manager)->pid();
    say(Json{{"manager", (*manager)->url("")},
             {"provider", peers.model_url()},
             {"messenger", peers.messenger_url()},
             {"workdir", (*manager)->workdir().string()},
             {"tokens", Json{{(*manager)->url(""), (*manager)->token()}}}});
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "log")
            say(Json{{"log", logs({manager->get()})}});
        else if (command == "sent")
            say(Json{{"sent", peers.sent()}});
        else if (command.starts_with("receive ")) {
            auto message = Json::parse(command.substr(8), nullptr, false);
            if (!message.is_object()) {
                say(Json{{"error", "receive needs a JSON object"}});
                continue;
            }
            peers.receive(message);
            say(Json{{"ok", true}});
        } else if (!command.empty())
            say(Json{{"error", "unknown command: " + command}});
    }
    for (auto& g : groups)
        g = -1;
    return 0;
}

}  // namespace

int main()
{
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::signal(s, on_signal);
    ::signal(SIGPIPE, SIG_IGN);
    const char* peers = std::getenv("PELUNOX_E2E_PEERS");
    const std::string which = peers ? peers : "";
    if (which == "remote")
        return run_remote();
    if (which == "secretary")
        return run_secretary();
    say(Json{{"error", "PELUNOX_E2E_PEERS must be remote or secretary"}});
    return 2;
}
