#pragma once
// The relay program (build/pelunox-bridge) as a process of its own on
// 127.0.0.1, started the way a server runs it (the three PNX_BRIDGE_*
// variables), and two managers sharing through it: what the share tests of
// the relay program and of its deployment have in common.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/relay_manager.hpp"
#include "bridge_entries/shares.hpp"
#include "platform/process.hpp"

namespace pelunox::test {

class RelayProgram {
public:
    // With `log` its standard error goes to the end of that file.
    RelayProgram(uint16_t port, std::string token, std::string service = "pelunox", std::filesystem::path log = {})
        : port_(port), token_(std::move(token)), service_(std::move(service)), log_(std::move(log)),
          process_(start(port_, token_, service_, log_))
    {
    }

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

// How many managers the relay on the port holds a session of (0 while it
// does not answer).
inline uint16_t managers_on(uint16_t relay_port)
{
    try {
        return Json::parse(http_call(relay_port, "GET", "/healthz").body).value("managers", 0);
    } catch (const std::exception&) {
        return 0;
    }
}

// Ids of an owner's app-API entries as its registry holds them.
inline bool has_entries(RelayManager& m)
{
    return m.registry().api_entry.get().has_value() && m.registry().stream_entry.get().has_value();
}

// Returns once the relay has taken in every frame the owner queued before:
// it answers the owner's connection list in the session's order.
inline void relay_caught_up(RelayManager& owner, EventStream& owner_events)
{
    size_t before = owner_events.of_type("bridge.share.connections").size();
    ASSERT_TRUE(bridge_entries::list_connections(*owner.api.app->connectors));
    ASSERT_TRUE(owner_events.wait_for("bridge.share.connections", before + 1));
}

// The requester asks for the owner's share with its key, the owner approves
// the request it received, and the requester is granted: remote mode on.
inline void request_and_grant(RelayManager& owner, EventStream& owner_events, RelayManager& requester,
                              EventStream& requester_events, const std::string& key, size_t round)
{
    auto asked = requester.api.call("POST", "/api/bridge/share/connect", Json{{"share_key", key}}.dump());
    ASSERT_EQ(Json::parse(asked.body), (Json{{"ok", true}, {"pending", true}})) << asked.body;
    ASSERT_TRUE(owner_events.wait_for("bridge.share.request", round));
    const std::string id = owner_events.of_type("bridge.share.request").back()["request_id"];
    auto approved = owner.api.call("POST", "/api/bridge/share/connect/" + id, R"({"approved":true})");
    ASSERT_EQ(approved.status, 200u) << approved.body;
    ASSERT_TRUE(requester_events.wait_for("bridge.share.granted", round));
}

}  // namespace pelunox::test
