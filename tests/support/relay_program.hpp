#pragma once
// The relay program (build/pelunox-bridge) as a process of its own on
// 127.0.0.1, started the way a server runs it (the three PNX_BRIDGE_*
// variables). Include it where RELAY_PROGRAM names the program.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge_config/config.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"

namespace pelunox::test {

class RelayProgram {
public:
    // With `log` its standard error goes to the end of that file.
    RelayProgram(uint16_t port, std::string token, std::string service = "pelunox", std::filesystem::path log = {})
        : port_(port),
          token_(std::move(token)),
          service_(std::move(service)),
          log_(std::move(log)),
          process_(start(port_, token_, service_, log_))
    {}

    // On a port picked for it. A port that another program took between the
    // pick and the relay's bind ends the relay before it listens: another
    // port is picked then, a few times.
    static RelayProgram on_a_free_port(std::string token, std::string service = "pelunox",
                                       std::filesystem::path log = {})
    {
        for (int attempt = 1;; ++attempt) {
            try {
                return RelayProgram(free_port(), token, service, log);
            } catch (const std::runtime_error& e) {
                if (attempt == 5 || !std::string_view(e.what()).starts_with("the relay program ended"))
                    throw;
            }
        }
    }

    uint16_t port() const { return port_; }

    // Ended the way a crash ends it (SIGKILL), and reaped.
    void crash()
    {
        ::kill(process_.pid(), SIGKILL);
        (void)process_.reap();
    }
    // Started again on its port; throws when it cannot listen there.
    void restart() { process_ = start(port_, token_, service_, log_); }

    // A relay that is already running elsewhere (a deployed one) is not
    // started here: the managers only need its port.
    static void point_at(bridge_config::BridgeConfig& c, uint16_t port, const std::string& token,
                         const std::string& service)
    {
        c.mode = "remote";
        c.remote.host = "127.0.0.1";
        c.remote.bridge_port = port;
        c.remote.deployed = true;
        c.remote.manager_token = token;
        c.remote.service = service;
    }

private:
    static platform::Process start(uint16_t port, const std::string& token, const std::string& service,
                                   const std::filesystem::path& log)
    {
        platform::SpawnOptions o;
        o.program = RELAY_PROGRAM;
        o.env_set = {{"PNX_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port)},
                     {"PNX_BRIDGE_MANAGER_TOKEN", token},
                     {"PNX_BRIDGE_SERVICE", service}};
        o.stderr_mode = log.empty() ? platform::Stdio::Inherit : platform::Stdio::Append;
        o.output_file = log;
        auto p = platform::Process::spawn(o);
        if (!p)
            throw std::runtime_error(p.error().message());
        // It says so once it listens.
        std::string seen;
        while (seen.find('\n') == std::string::npos) {
            pollfd fd{p->stdout_fd(), POLLIN, 0};
            if (::poll(&fd, 1, 20000) <= 0)
                throw std::runtime_error("the relay program did not start");
            char buf[256];
            ssize_t n = ::read(p->stdout_fd(), buf, sizeof buf);
            if (n <= 0)
                throw std::runtime_error("the relay program ended: " + seen);
            seen.append(buf, static_cast<size_t>(n));
        }
        return std::move(*p);
    }

    uint16_t port_;
    std::string token_, service_;
    std::filesystem::path log_;
    platform::Process process_;
};

}  // namespace pelunox::test
