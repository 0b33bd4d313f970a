// Two managers sharing through the relay program itself (build/pelunox-bridge
// on 127.0.0.1): a share turned on while the sessions are up, requested,
// granted, used, ended (the requester's secret then opens nothing) and
// turned off and on again, usable at once: as soon as the relay has read
// what the owner's session sent, with no new session.

#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/relay_program.hpp"
#include "support/ports.hpp"

namespace pelunox::bridge_entries {
namespace {

using bridge_config::BridgeConfig;
using namespace std::chrono_literals;
using test::eventually;
using test::EventStream;
using test::RelayManager;
using test::RelayProgram;

TEST(RelayProgramShares, RequestedGrantedUsedEndedAndTakenUpAgainWhileLive)
{
    const uint16_t port = test::free_port();
    const std::string token = bridge_config::generate_token();
    RelayManager owner{1, token, [&](BridgeConfig& c) { RelayProgram::point_at(c, port, token, "owner"); }};
    RelayManager requester{1, token, [&](BridgeConfig& c) { RelayProgram::point_at(c, port, token, "guest"); }};
    // Declared after the managers, so it stops first and their sessions end.
    RelayProgram relay(port, token);
    EventStream owner_events(owner.api.port());
    EventStream requester_events(requester.api.port());
    owner.start();
    requester.start();
    ASSERT_TRUE(eventually([&] { return owner.registry().connected && requester.registry().connected; }));
    EXPECT_FALSE(has_entries(owner));  // nothing shared: nothing asked for

    // Turned on while the session is up: entries asked for and the share
    // published at once, without a new session.
    auto share = owner.api.json("PUT", "/api/settings/bridge/share", R"({"enabled":true,"name":"Desk"})");
    const std::string key = share["share"]["key"];
    ASSERT_TRUE(eventually([&] { return has_entries(owner); }));
    test::relay_caught_up(owner, owner_events);
    test::request_and_grant(owner, owner_events, requester, requester_events, key, 1);
    EXPECT_EQ(requester.active_remote.get(), "owner");

    // Used: the requester's calls reach the owner's API, and only its app
    // routes.
    auto health = requester.api.call("GET", "/api/remote/owner/api/health");
    EXPECT_EQ(health.status, 200u) << health.body;
    auto own_settings = requester.api.call("GET", "/api/remote/owner/api/settings/bridge");
    EXPECT_EQ(own_settings.status, 403u) << own_settings.body;
    Json kept = requester.registry().shares.get().back();
    const std::string old_entry = kept["api_entry"], old_secret = kept["api_secret"];
    EXPECT_EQ(old_secret, BridgeConfig::load(owner.api.app->data_dir).share.api_secret);

    // Ended by the owner: the requester leaves remote mode, and what it kept
    // opens nothing, whether it switches remote mode on again or calls the
    // relay itself.
    auto ended = owner.api.call("POST", "/api/bridge/share/disconnect", R"({"requester_service":"guest"})");
    ASSERT_EQ(ended.status, 200u) << ended.body;
    ASSERT_TRUE(requester_events.wait_for("bridge.share.disconnected"));
    EXPECT_EQ(requester.active_remote.get(), std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return has_entries(owner) && *owner.registry().api_entry.get() != old_entry;
    }));
    const std::string new_secret = BridgeConfig::load(owner.api.app->data_dir).share.api_secret;
    EXPECT_NE(new_secret, old_secret);
    EXPECT_EQ(requester.api.call("POST", "/api/remote/activate", R"({"service":"owner"})").status, 200u);
    EXPECT_EQ(requester.api.call("GET", "/api/remote/owner/api/health").status, 404u);
    const std::string new_entry = *owner.registry().api_entry.get();
    EXPECT_EQ(test::http_call(port, "GET", "/webhook/" + old_entry + "/api/health", {{"x-entry-secret", old_secret}}).status,
              404u);
    EXPECT_EQ(test::http_call(port, "GET", "/webhook/" + new_entry + "/api/health", {{"x-entry-secret", old_secret}}).status,
              401u);
    EXPECT_EQ(test::http_call(port, "GET", "/webhook/" + new_entry + "/api/health", {{"x-entry-secret", new_secret}}).status,
              200u);
    EXPECT_EQ(requester.api.call("POST", "/api/remote/deactivate").status, 200u);

    // Turned off and on again while live: the same key finds it at once.
    EXPECT_EQ(owner.api.json("PUT", "/api/settings/bridge/share", R"({"enabled":false})")["share"]["key"], key);
    test::relay_caught_up(owner, owner_events);
    auto refused = requester.api.call("POST", "/api/bridge/share/connect", Json{{"share_key", key}}.dump());
    ASSERT_EQ(refused.status, 200u);
    ASSERT_TRUE(requester_events.wait_for("bridge.share.denied"));
    EXPECT_EQ(requester_events.of_type("bridge.share.denied").back()["reason"], "unknown share key");
    EXPECT_EQ(owner.api.json("PUT", "/api/settings/bridge/share", R"({"enabled":true})")["share"]["key"], key);
    test::relay_caught_up(owner, owner_events);
    test::request_and_grant(owner, owner_events, requester, requester_events, key, 2);
    EXPECT_EQ(requester.active_remote.get(), "owner");
    health = requester.api.call("GET", "/api/remote/owner/api/health");
    EXPECT_EQ(health.status, 200u) << health.body;
    // All of it on the sessions that came up first.
    EXPECT_EQ(owner.session.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(requester.session.wait_for(0s), std::future_status::timeout);
}

}  // namespace
}  // namespace pelunox::bridge_entries
