#pragma once
// The relay program (support/relay_program.hpp) and two managers sharing
// through it: what the share tests of the relay program and of its
// deployment have in common.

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
#include "support/relay_program.hpp"

namespace pelunox::test {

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
