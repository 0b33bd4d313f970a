// Two managers on one fake relay: the owner's share advertisement, a
// requester's connect, the owner's confirmation and the disconnect, as the
// relay routes them between the two sessions.

#include <gtest/gtest.h>

#include "bridge_entries/shares.hpp"
#include "relay_fixture.hpp"

namespace pelunox::bridge_entries {
namespace {

// Records what a manager's session reports through its RelayContext, so that the test can wait for
// an event and then check the state behind it. The session calls the two callbacks that attach
// installs, while the test polls saw and active, so both sides take the same mutex. Events are
// kept by type only, without their payload, and are never cleared: once saw has returned true for
// a type, it cannot show a second event of that type.
struct Watched {
    std::mutex mu;
    std::vector<std::string> events;
    std::optional<std::string> remote;

    // The callbacks capture this, so the object must not be moved or copied in place of the
    // attached one.
    void attach(RelayContext& ctx)
    {
        ctx.emit_global = [this](std::string type, Json) {
            std::lock_guard lock(mu);
            events.push_back(std::move(type));
        };
        ctx.set_active_remote = [this](std::optional<std::string> s) {
            std::lock_guard lock(mu);
            remote = std::move(s);
        };
    }
    bool saw(const std::string& type)
    {
        std::lock_guard lock(mu);
        return std::find(events.begin(), events.end(), type) != events.end();
    }
    // Empty both before the first report and after remote mode was left; a caller has to tell
    // these apart by an earlier check.
    std::optional<std::string> active()
    {
        std::lock_guard lock(mu);
        return remote;
    }
};

TEST(ShareRouting, ConnectConfirmAndDisconnectBetweenTwoManagers)
{
    // Tokens and service names here must match those in the two configurations below.
    test::FakeRelay relay("otok", "owner");
    relay.allow_manager("asker", "atok");
    // Made before the sessions, so that they outlive them: a session still
    // reports while it stops.
    Watched at_owner, at_asker;
    test::LiveSession owner(relay, [](bridge_config::BridgeConfig& c) {
        c.remote.service = "owner";
        c.remote.manager_token = "otok";
        c.device_name = "Office";
        c.share = {.enabled = true, .name = "Office PC", .key = "k-123", .api_secret = ""};
    });
    test::LiveSession asker(relay, [](bridge_config::BridgeConfig& c) {
        c.remote.service = "asker";
        c.remote.manager_token = "atok";
    });
    // Attached before start, so that no early event is missed and the callbacks are not replaced
    // under a running session.
    at_owner.attach(owner.ctx);
    at_asker.attach(asker.ctx);
    owner.start();
    asker.start();
    // The owner's announcement carries both entries once they are assigned.
    ASSERT_TRUE(relay.wait_for([&] {
        auto n = relay.connection_of("owner");
        if (!n)
            return false;
        auto published = relay.frames_of_type(*n, "share.publish");
        // Only the newest announcement counts, since an earlier one may lack the entries.
        return !published.empty() && Json::parse(published.back()).contains("stream_entry");
    }));
    ASSERT_TRUE(relay.wait_for([&] { return asker.manager->bridge().connected.load(); }));

    ASSERT_TRUE(request_connect(asker.dir.path(), *asker.manager, "k-123"));
    // The two sessions receive their frames independently, so both events are awaited before the
    // owner's list is read.
    ASSERT_TRUE(relay.wait_for([&] { return at_asker.saw("bridge.share.pending") && at_owner.saw("bridge.share.request"); }));
    auto pending = owner.manager->bridge().pending_requests.get();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["requester_service"], "asker");
    EXPECT_EQ(pending[0]["requester_name"], "asker");

    ASSERT_TRUE(send_frame(*owner.manager, Json{{"type", "share.connect_confirm"},
                                                {"request_id", pending[0]["request_id"]}, {"approved", true}}));
    ASSERT_TRUE(relay.wait_for([&] { return at_asker.saw("bridge.share.granted") && at_owner.saw("bridge.share.connections"); }));
    EXPECT_EQ(at_asker.active(), "owner");
    auto shares = asker.manager->bridge().shares.get();
    ASSERT_EQ(shares.size(), 1u);
    // Expected values come from the owner's saved configuration, not from the literals set above.
    auto cfg = bridge_config::BridgeConfig::load(owner.dir.path());
    EXPECT_EQ(shares[0]["service"], "owner");
    EXPECT_EQ(shares[0]["name"], cfg.display_device_name());
    EXPECT_EQ(shares[0]["api_secret"], cfg.share.api_secret);
    EXPECT_EQ(shares[0]["api_entry"], *relay.entry_of("owner", "api"));
    EXPECT_EQ(shares[0]["stream_entry"], *relay.entry_of("owner", "stream"));
    auto connections = owner.manager->bridge().connections.get();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["requester_service"], "asker");

    // A wrong key is denied at once.
    ASSERT_TRUE(send_frame(*asker.manager, Json{{"type", "share.connect"}, {"share_key", "nope"}}));
    ASSERT_TRUE(relay.wait_for([&] { return at_asker.saw("bridge.share.denied"); }));

    ASSERT_TRUE(send_frame(*owner.manager, Json{{"type", "share.disconnect"}, {"requester_service", "asker"}}));
    // The owner's list is polled because its connections event was already recorded at the grant,
    // so saw would return true at once.
    ASSERT_TRUE(relay.wait_for([&] {
        return at_asker.saw("bridge.share.disconnected") && owner.manager->bridge().connections.get().empty();
    }));
    // Meaningful because the same value was "owner" after the grant.
    EXPECT_EQ(at_asker.active(), std::nullopt);
}

}  // namespace
}  // namespace pelunox::bridge_entries
