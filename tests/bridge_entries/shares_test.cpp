#include <regex>

#include <gtest/gtest.h>

#include "bridge_entries/relay_manager.hpp"
#include "bridge_entries/shares.hpp"
#include "stores/files.hpp"
#include "support/fake_relay.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_entries {
namespace {

using bridge_config::BridgeConfig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;
using test::EventStream;
using test::FakeRelay;
using test::RelayManager;

bool hex48(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{48}")); }

// ---- the share endpoints on one manager without a relay session

class ShareEndpoints : public ::testing::Test {
protected:
    RelayManager manager{1};

    BridgeConfig saved() { return BridgeConfig::load(manager.api.app->data_dir); }
    test::HttpResult put(const std::string& body) { return manager.api.call("PUT", "/api/settings/bridge/share", body); }
    Json put_json(const std::string& body) { return Json::parse(put(body).body); }
};

TEST_F(ShareEndpoints, ShareSettingsMintOnceKeepTokensAndHideTheSecret)
{
    auto& kick = manager.registry().kick;
    auto first = put_json(R"({"enabled": true, "name": "  Desk one  "})");
    const std::string key = first["share"]["key"];
    EXPECT_TRUE(hex48(key));
    EXPECT_EQ(first, (Json{{"ok", true}, {"share", {{"enabled", true}, {"name", "Desk one"}, {"key", key}}}}));
    EXPECT_TRUE(hex48(saved().share.api_secret));
    EXPECT_EQ(put(R"({"enabled": true})").body.find(saved().share.api_secret), std::string::npos);
    EXPECT_TRUE(kick.wait_for(std::chrono::milliseconds(0)));

    struct Case {
        const char* body;
        bool enabled;
        const char* name;
    };
    const std::string secret = saved().share.api_secret;
    for (const Case& c : {Case{R"({"enabled": "no", "name": 5})", true, "Desk one"},
                          Case{R"({"enabled": false, "name": "   "})", false, ""}, Case{"{}", false, ""},
                          Case{"[1, 2]", false, ""}, Case{R"({"enabled": true})", true, ""}}) {
        SCOPED_TRACE(c.body);
        auto r = put_json(c.body);
        EXPECT_EQ(r["share"], (Json{{"enabled", c.enabled}, {"name", c.name}, {"key", key}}));
        EXPECT_EQ(saved().share.api_secret, secret);
        EXPECT_TRUE(kick.wait_for(std::chrono::milliseconds(0)));  // every save wakes the session
    }
}

TEST_F(ShareEndpoints, FailedSaveIsReported)
{
    auto config = manager.api.app->data_dir / "config";
    std::filesystem::remove_all(config);
    std::ofstream(config) << "a file where the folder should be";
    auto r = put_json(R"({"enabled": true})");
    std::filesystem::remove(config);
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r.value("error", "").empty());
}

TEST_F(ShareEndpoints, SharesLeaveOutThisInstallationsOwn)
{
    EXPECT_EQ(manager.api.json("GET", "/api/bridge/shares"), (Json{{"connected", false}, {"shares", Json::array()}}));
    EXPECT_EQ(manager.api.json("GET", "/api/bridge/share/connections"), (Json{{"connections", Json::array()}}));
    manager.registry().shares.set({Json{{"service", "pelunox"}}, Json{{"service", "b"}}, Json{{"name", "x"}},
                                   Json{{"service", 3}}, Json{{"service", "Pelunox"}}});
    manager.registry().connections.set({Json{{"requester_service", "c"}}});
    EXPECT_EQ(manager.api.json("GET", "/api/bridge/shares")["shares"],
              (Json{{{"service", "b"}}, {{"name", "x"}}, {{"service", 3}}, {{"service", "Pelunox"}}}));
    EXPECT_EQ(manager.api.json("GET", "/api/bridge/share/connections"),
              (Json{{"connections", {{{"requester_service", "c"}}}}}));
}

TEST_F(ShareEndpoints, RequestsNeedTheirFieldAndALiveSession)
{
    struct Case {
        const char* path;
        const char* body;
        int status;
        const char* error;
    };
    for (const Case& c : {
             Case{"/api/bridge/share/connect", R"({"share_key": "   "})", 400, "share_key is required"},
             Case{"/api/bridge/share/connect", R"({"share_key": 7})", 400, "share_key is required"},
             Case{"/api/bridge/share/connect", R"({"share_key": "k"})", 503, "bridge not connected"},
             // Nothing waits without a session: an id is answered 404.
             Case{"/api/bridge/share/connect/r1", R"({"approved": true})", 404, kNoSuchRequest.data()},
             Case{"/api/bridge/share/disconnect", "{}", 400, "requester_service is required"},
             Case{"/api/bridge/share/disconnect", R"({"requester_service": "b"})", 503, "bridge not connected"},
         }) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        auto r = manager.api.call("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_TRUE(manager.registry().requested_shares.get().empty());
    // Bodies that are not JSON are refused before anything else.
    EXPECT_EQ(manager.api.call("POST", "/api/bridge/share/connect", "{not json").status, 400);
    EXPECT_EQ(test::http_call(manager.api.port(), "POST", "/api/bridge/share/disconnect", {{"Content-Type", "text/plain"}},
                        R"({"requester_service": "b"})")
                  .status,
              415);
}

// ---- share frames of one manager's session, scripted by the test

class ShareFrames : public ::testing::Test {
protected:
    FakeRelay relay{test::RelayOptions{.token = "tok", .routing = false}};
    RelayManager manager{relay.port()};

    void SetUp() override
    {
        manager.start();
        ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 1 && manager.registry().sender(); }));
    }
    void TearDown() override
    {
        relay.close(0);
        manager.session.wait();
    }
    // Sends the frame, then waits until the session has handled it.
    void handled(const Json& frame)
    {
        static int marker = 0;
        const std::string mark = "mark-" + std::to_string(++marker);
        relay.send(0, to_compact_json(frame));
        relay.send(0, to_compact_json(Json{{"type", "share.list_reply"}, {"shares", {{{"service", mark}}}}}));
        ASSERT_TRUE(eventually([&] {
            auto shares = manager.registry().shares.get();
            return !shares.empty() && shares.back()["service"] == mark;
        }));
    }
};

TEST_F(ShareFrames, RequestsGoOutAsFramesInTheirOrder)
{
    handled(Json{{"type", "share.connect_request"}, {"request_id", "r-9"}});
    handled(Json{{"type", "share.connect_request"}, {"request_id", "r-8"}});
    ASSERT_EQ(manager.registry().pending_requests.get().size(), 2u);
    ASSERT_TRUE(manager.api.call("POST", "/api/bridge/share/connect", R"({"share_key": "  key-1 "})").status == 200);
    ASSERT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-9", R"({"approved": "true"})").status, 200);
    ASSERT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-8", R"({"approved": true})").status, 200);
    // Answered, they leave the list; answering again finds nothing.
    EXPECT_TRUE(manager.registry().pending_requests.get().empty());
    EXPECT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-8", R"({"approved": true})").status, 404);
    ASSERT_EQ(manager.api.call("POST", "/api/bridge/share/disconnect", R"({"requester_service": " "})").status, 200);
    ASSERT_TRUE(list_connections(*manager.api.app->connectors));
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 6; }));
    auto frames = relay.frames(0);
    auto connect = Json::parse(frames[1]);
    const std::string system_id = bridge_config::load_or_create_system_id(manager.api.app->data_dir);
    EXPECT_EQ(connect, (Json{{"type", "share.connect"}, {"share_key", "key-1"}, {"requester_service", "pelunox"},
                             {"requester_name", "pelunox"}, {"requester_device", ""},
                             {"requester_instance_id", "system:" + system_id}, {"requester_pelunox_id", ""}}));
    EXPECT_EQ(frames[2], R"({"type":"share.connect_confirm","request_id":"r-9","approved":false})");
    EXPECT_EQ(frames[3], R"({"type":"share.connect_confirm","request_id":"r-8","approved":true})");
    EXPECT_EQ(frames[4], R"({"type":"share.disconnect","requester_service":" "})");
    EXPECT_EQ(frames[5], R"({"type":"share.connections_list"})");
}

// A relay that passes on every ask: the owner's list holds one request per
// requester, the newest, which the relay waits on; requests of others, and
// of requesters that do not name themselves, stay as they came.
TEST_F(ShareFrames, ARequesterAskingAgainWaitsOnceAtTheOwner)
{
    EventStream events(manager.api.port());
    auto ask = [](const char* id, const char* service, const char* instance) {
        return Json{{"type", "share.connect_request"}, {"request_id", id},       {"requester_service", service},
                    {"requester_name", "Bob"},         {"requester_device", ""}, {"requester_instance_id", instance}};
    };
    handled(ask("r-1", "bob", "u@1"));
    handled(ask("r-2", "carol", "u@2"));
    handled(ask("r-3", "bob", "u@1"));
    handled(ask("r-3", "bob", "u@1"));  // the same request twice
    handled(ask("r-4", "bob", "u@9"));  // the same service, another installation
    handled(Json{{"type", "share.connect_request"}, {"request_id", "r-5"}});
    handled(Json{{"type", "share.connect_request"}, {"request_id", "r-6"}});
    handled(ask("r-7", "bob", "u@1"));
    std::vector<std::string> waiting;
    for (const auto& p : manager.registry().pending_requests.get())
        waiting.push_back(p.value("request_id", ""));
    EXPECT_EQ(waiting, (std::vector<std::string>{"r-2", "r-4", "r-5", "r-6", "r-7"}));
    ASSERT_TRUE(events.wait_for("bridge.share.request_closed", 2));
    ASSERT_TRUE(events.wait_for("bridge.share.request", 8));
    EXPECT_EQ(events.of_type("bridge.share.request_closed"),
              (std::vector<Json>{Json{{"request_id", "r-1"}, {"reason", std::string(kAskedAgain)}},
                                 Json{{"request_id", "r-3"}, {"reason", std::string(kAskedAgain)}}}));
    // The replaced request is answered no more; the newest is.
    EXPECT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-1", R"({"approved": true})").status, 404);
    EXPECT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-7", R"({"approved": true})").status, 200);
    EXPECT_EQ(manager.api.call("POST", "/api/bridge/share/connect/r-2", R"({"approved": false})").status, 200);

    // Bob's installation asks again later: the owner's user sees that it was
    // granted before, by whom and when; Carol was never granted, nor was
    // Bob's other installation.
    handled(ask("r-8", "bob", "u@1"));
    handled(ask("r-9", "carol", "u@2"));
    handled(ask("r-10", "bob", "u@9"));
    std::map<std::string, Json> by_id;
    for (const auto& p : manager.registry().pending_requests.get())
        by_id[p.value("request_id", "")] = p;
    ASSERT_TRUE(by_id["r-8"].contains("granted_before")) << by_id["r-8"].dump();
    EXPECT_EQ(by_id["r-8"]["granted_before"]["name"], "Bob");
    EXPECT_TRUE(std::regex_match(by_id["r-8"]["granted_before"]["at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
        << by_id["r-8"].dump();
    EXPECT_FALSE(by_id["r-9"].contains("granted_before"));
    EXPECT_FALSE(by_id["r-10"].contains("granted_before"));
}

// The requester's restart: what was granted is kept in the data folder
// (its secrets protected) and taken back as a share waiting to be taken up
// again, which remote mode can be switched to, and which is asked for again
// with the key it was granted with. An ended connection is not kept.
TEST_F(ShareFrames, AGrantOutlivesTheRequestersRestart)
{
    const fs::path data = manager.api.app->data_dir;
    auto& registry = manager.registry();
    const Json grant{{"type", "share.connect_granted"},
                     {"owner_service", "alice"},
                     {"name", "Alice"},
                     {"instance_id", "a@1"},
                     {"api_entry", "a-1"},
                     {"api_secret", "s3cret-of-alice"}};
    ASSERT_TRUE(request_connect(data, *manager.api.app->connectors, "key-of-alice"));
    handled(grant);
    ASSERT_EQ(manager.active_remote.get(), "alice");
    const std::string stored = test::read_text(data / kGrantedSharesFile);
    EXPECT_NE(stored.find("a@1"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("s3cret-of-alice"), std::string::npos) << "the secret is kept protected";
    EXPECT_EQ(stored.find("key-of-alice"), std::string::npos) << "the key is kept protected";

    // As a restarted manager has them: nothing until the file is read.
    registry.shares.set({});
    registry.share_keys.set({});
    manager.active_remote.set(std::nullopt);
    EXPECT_EQ(manager.api.call("POST", "/api/remote/activate", R"({"service": "alice"})").status, 404);
    load_granted_shares(data, registry);
    load_granted_shares(data, registry);  // read twice: still one share
    auto shares = registry.shares.get();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]["api_secret"], "s3cret-of-alice");
    EXPECT_EQ(shares[0]["reconnecting"], true);
    EXPECT_EQ(manager.api.call("POST", "/api/remote/activate", R"({"service": "alice"})").status, 200);
    AskAgainSchedule schedule(std::chrono::seconds(1));
    auto frames = ask_again_frames(data, registry, schedule);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["type"], "share.connect");
    EXPECT_EQ(frames[0]["share_key"], "key-of-alice");

    // The owner ends the connection: the next start has nothing to take back.
    handled(Json{{"type", "share.disconnected"}, {"owner_service", "alice"}, {"instance_id", "a@1"}});
    registry.shares.set({});
    registry.share_keys.set({});
    load_granted_shares(data, registry);
    EXPECT_TRUE(registry.shares.get().empty());

    // A damaged file takes nothing back and breaks nothing.
    ASSERT_TRUE(stores::atomic_write_text(data / kGrantedSharesFile, "{\"shares\": 7"));
    load_granted_shares(data, registry);
    EXPECT_TRUE(registry.shares.get().empty());
}

TEST_F(ShareFrames, GrantIsTakenOnlyForAConnectionAskedFor)
{
    EventStream events(manager.api.port());
    const Json grant{{"type", "share.connect_granted"}, {"owner_service", "alice"}, {"api_entry", "a-1"}};
    handled(grant);
    EXPECT_EQ(manager.active_remote.get(), std::nullopt);
    EXPECT_TRUE(events.of_type("bridge.share.granted").empty());

    ASSERT_TRUE(request_connect(manager.api.app->data_dir, *manager.api.app->connectors, "k1"));
    ASSERT_TRUE(request_connect(manager.api.app->data_dir, *manager.api.app->connectors, "k2"));
    handled(Json{{"type", "share.connect_denied"}, {"share_key", "k2"}});
    handled(grant);  // answers k1
    EXPECT_EQ(manager.active_remote.get(), "alice");
    ASSERT_TRUE(events.wait_for("bridge.share.granted"));
    EXPECT_EQ(events.of_type("bridge.share.granted"), (std::vector<Json>{Json{{"service", "alice"}}}));
    EXPECT_EQ(events.of_type("bridge.share.denied").at(0), (Json{{"type", "share.connect_denied"}, {"share_key", "k2"}}));
    EXPECT_TRUE(manager.registry().requested_shares.get().empty());

    manager.active_remote.set(std::nullopt);
    handled(grant);  // both answered: a repeated grant changes nothing
    EXPECT_EQ(manager.active_remote.get(), std::nullopt);
}

TEST_F(ShareFrames, DisconnectionEndsRemoteModeOnlyForTheShareItNames)
{
    EventStream events(manager.api.port());
    struct Case {
        Json frame;
        bool ends;
    };
    const std::vector<Case> cases = {
        {Json{{"type", "share.disconnected"}, {"owner_service", "carol"}}, false},
        {Json{{"type", "share.disconnected"}, {"service", "carol"}}, false},
        // A requester of this installation's own share went away.
        {Json{{"type", "share.disconnected"}, {"requester_service", "bob"}}, false},
        {Json{{"type", "share.disconnected"}, {"owner_service", "alice"}}, true},
        {Json{{"type", "share.disconnected"}, {"service", "alice"}}, true},
        {Json{{"type", "share.disconnected"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_compact_json(c.frame));
        manager.active_remote.set("alice");
        handled(c.frame);
        EXPECT_EQ(manager.active_remote.get(), c.ends ? std::nullopt : std::optional<std::string>("alice"));
    }
    ASSERT_TRUE(events.wait_for("bridge.share.disconnected", cases.size()));
    EXPECT_EQ(events.of_type("bridge.share.disconnected").at(2), cases[2].frame);
}

// ---- granted shares the relay does not give back, asked for again on one
// session's schedule at times the test chooses

class AskingAgain : public ::testing::Test {
protected:
    using Clock = AskAgainSchedule::Clock;
    test::TempDir dir;
    std::shared_ptr<connectors::ConnectorManager> connectors = connectors::ConnectorManager::create(dir.path());
    RelayContext ctx = [this] {
        RelayContext c;
        c.data_dir = dir.path();
        c.connectors = connectors.get();
        return c;
    }();
    AskAgainSchedule schedule{10s};
    const Clock::time_point t0 = Clock::now();

    connectors::BridgeRegistry& registry() { return connectors->bridge(); }

    // A share granted with `key` whose owner's entries were found dead.
    void waiting(const std::string& service, const std::string& key)
    {
        registry().share_keys.with([&](std::map<std::string, std::string>& keys) { keys[service] = key; });
        registry().shares.with([&](std::vector<Json>& shares) {
            shares.push_back(Json{{"service", service},
                                  {"instance_id", "system:" + service},
                                  {"api_entry", "gone"},
                                  {"api_secret", "secret"},
                                  {"reconnecting", true},
                                  {"dead_entry", "gone"}});
        });
    }
    Json share(const std::string& service)
    {
        for (const Json& s : registry().shares.get())
            if (s["service"] == service)
                return s;
        return Json();
    }
    // The keys that a list reply of the relay `at` after t0 asks for again.
    std::vector<std::string> asked_at(std::chrono::seconds at)
    {
        std::vector<std::string> keys;
        for (const Json& f : ask_again_frames(dir.path(), registry(), schedule, t0 + at))
            keys.push_back(f["share_key"]);
        return keys;
    }
    // A list reply every 2 s from `from` until before `to`, each ask refused
    // as a relay refuses a request for an owner that is not on it: when the
    // share was asked for, in seconds after t0.
    std::vector<int> asked_while_refused(int from, int to)
    {
        std::vector<int> when;
        for (int t = from; t < to; t += 2)
            for (size_t n = asked_at(std::chrono::seconds(t)).size(); n > 0; --n) {
                when.push_back(t);
                handle_share_denied(ctx, Json{{"type", "share.connect_denied"}, {"reason", "owner offline"}});
            }
        return when;
    }
};

TEST_F(AskingAgain, AnOwnerOffTheRelayIsAskedEverLessOftenAndEachRoundStartsAtOnce)
{
    waiting("alice", "k1");
    // At once, then 10, 20, 40 ... s later, at most five minutes apart.
    EXPECT_EQ(asked_while_refused(0, 700), (std::vector<int>{0, 10, 30, 70, 150, 310, 610}));
    EXPECT_EQ(share("alice")["asking_again"], std::string(kAskingAgain));

    // Back on the relay, the owner gets the ask that is due next; nothing
    // more goes while its user has still to confirm.
    EXPECT_EQ(asked_at(908s), std::vector<std::string>{});
    EXPECT_EQ(asked_at(910s), std::vector<std::string>{"k1"});
    handle_share_pending(ctx,
                         Json{{"type", "share.connect_pending"}, {"request_id", "r1"}, {"owner_service", "alice"}});
    EXPECT_EQ(share("alice")["asking_again"], std::string(kOwnerToConfirm));
    EXPECT_EQ(asked_at(912s), std::vector<std::string>{});
    handle_share_granted(ctx, Json{{"type", "share.connect_granted"},
                                   {"owner_service", "alice"},
                                   {"instance_id", "system:alice"},
                                   {"api_entry", "a-2"},
                                   {"api_secret", "secret"}});
    EXPECT_FALSE(share("alice").contains("reconnecting"));
    EXPECT_TRUE(registry().requested_shares.get().empty());

    // Its entries die again: this round starts at once and waits 10 s
    // first, whatever the last round had come to.
    registry().shares.with([](std::vector<Json>& shares) { shares[0]["reconnecting"] = true; });
    EXPECT_EQ(asked_while_refused(1000, 1100), (std::vector<int>{1000, 1010, 1030, 1070}));
}

TEST_F(AskingAgain, OnlyTheOwnersDeclineEndsAShareAskedForAgain)
{
    waiting("alice", "k1");
    waiting("bob", "k2");
    std::vector<std::optional<std::string>> switched;
    ctx.active_remote = [] { return std::optional<std::string>("alice"); };
    ctx.set_active_remote = [&](std::optional<std::string> s) { switched.push_back(std::move(s)); };
    ASSERT_EQ(asked_at(0s), (std::vector<std::string>{"k1", "k2"}));
    handle_share_pending(ctx,
                         Json{{"type", "share.connect_pending"}, {"request_id", "r1"}, {"owner_service", "alice"}});

    // Refusals that name no owner are about a request that reached none:
    // the share waiting for its owner's user stays, and so does remote mode.
    for (const Json& refusal : {Json{{"type", "share.connect_denied"}, {"reason", "owner offline"}},
                                Json{{"type", "share.connect_denied"}, {"reason", "unknown share key"}},
                                Json{{"type", "share.connect_denied"}, {"share_key", "k2"}}}) {
        SCOPED_TRACE(refusal.dump());
        handle_share_denied(ctx, refusal);
        EXPECT_EQ(share("alice")["asking_again"], std::string(kOwnerToConfirm));
        EXPECT_EQ(share("bob")["asking_again"], std::string(kAskingAgain));
        EXPECT_TRUE(switched.empty());
    }

    // The owner's decline names it: that share is gone, and remote mode
    // with it, saying why.
    handle_share_denied(ctx, Json{{"type", "share.connect_denied"}, {"request_id", "r1"}, {"owner_service", "alice"}});
    EXPECT_TRUE(share("alice").is_null());
    EXPECT_EQ(share("bob")["asking_again"], std::string(kAskingAgain));
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(registry().remote_left.get(), std::string(kOwnerDeclined));
    EXPECT_EQ(registry().share_keys.get(), (std::map<std::string, std::string>{{"bob", "k2"}}));
}

// ---- two managers sharing through the relay

TEST(TwoManagers, ShareIsPublishedRequestedConfirmedGrantedListedAndEnded)
{
    FakeRelay relay{"tok-a", "alice"};
    relay.allow_manager("bob", "tok-b");
    RelayManager owner{relay.port(), "tok-a", [](BridgeConfig& c) { c.remote.service = "alice"; }};
    RelayManager requester{relay.port(), "tok-b", [](BridgeConfig& c) { c.remote.service = "bob"; }};
    EventStream owner_events(owner.api.port());
    EventStream requester_events(requester.api.port());

    // The owner enables its share, then connects: it asks for its app-API
    // entries and publishes the share with them.
    auto share = Json::parse(owner.api.call("PUT", "/api/settings/bridge/share", R"({"enabled":true,"name":"Desk"})").body);
    const std::string key = share["share"]["key"];
    owner.start();
    requester.start();
    ASSERT_TRUE(relay.wait_for([&] {
        auto a = relay.connection_of("alice");
        return a && relay.connection_of("bob") && relay.frames_of_type(*a, "share.publish").size() >= 3;
    }));
    ASSERT_TRUE(eventually([&] { return requester.registry().connected.load(); }));
    EXPECT_EQ(requester.api.json("GET", "/api/bridge/shares"), (Json{{"connected", true}, {"shares", Json::array()}}));

    auto r = requester.api.call("POST", "/api/bridge/share/connect", Json{{"share_key", " " + key + " "}}.dump());
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"pending", true}}));
    ASSERT_TRUE(owner_events.wait_for("bridge.share.request"));
    ASSERT_TRUE(requester_events.wait_for("bridge.share.pending"));
    auto request = owner_events.of_type("bridge.share.request").at(0);
    EXPECT_EQ(request["requester_service"], "bob");
    auto pending = owner.registry().pending_requests.get();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_FALSE(pending[0].contains("type"));

    const std::string request_id = request["request_id"];
    r = owner.api.call("POST", "/api/bridge/share/connect/" + request_id, R"({"approved":true})");
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}}));

    // The requester works against the owner from now on.
    ASSERT_TRUE(requester_events.wait_for("bridge.share.granted"));
    EXPECT_EQ(requester_events.of_type("bridge.share.granted").at(0), (Json{{"service", "alice"}}));
    EXPECT_EQ(requester.active_remote.get(), "alice");
    auto status = requester.api.json("GET", "/api/remote/status");
    EXPECT_EQ(status["active"], true);
    EXPECT_EQ(status["service"], "alice");
    EXPECT_EQ(status["share"]["service"], "alice");
    auto shares = requester.api.json("GET", "/api/bridge/shares")["shares"];
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]["service"], "alice");
    EXPECT_EQ(shares[0]["name"], "Desk");
    EXPECT_EQ(shares[0]["api_entry"], relay.entry_of("alice", "api").value_or("?"));
    EXPECT_EQ(shares[0]["stream_entry"], relay.entry_of("alice", "stream").value_or("?"));
    EXPECT_EQ(shares[0]["api_secret"], BridgeConfig::load(owner.api.app->data_dir).share.api_secret);

    // The owner hears that its connections changed and lists them.
    ASSERT_TRUE(owner_events.wait_for("bridge.share.connections"));
    auto connections = owner.api.json("GET", "/api/bridge/share/connections")["connections"];
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["requester_service"], "bob");

    // The owner ends the connection: the requester leaves remote mode.
    r = owner.api.call("POST", "/api/bridge/share/disconnect", R"({"requester_service":"bob"})");
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}}));
    ASSERT_TRUE(requester_events.wait_for("bridge.share.disconnected"));
    EXPECT_EQ(requester_events.of_type("bridge.share.disconnected").at(0),
              (Json{{"type", "share.disconnected"}, {"owner_service", "alice"}}));
    EXPECT_EQ(requester.active_remote.get(), std::nullopt);
    EXPECT_EQ(requester.api.json("GET", "/api/remote/status"),
              (Json{{"active", false}, {"reason", "the owner ended the connection"}}));
    ASSERT_TRUE(owner_events.wait_for("bridge.share.connections", 2));
    EXPECT_TRUE(owner.api.json("GET", "/api/bridge/share/connections")["connections"].empty());

    relay.close(*relay.connection_of("alice"));
    relay.close(*relay.connection_of("bob"));
}

// The owner's session leaves a relay that lists a share without its entries
// (only a grant carries them) and refuses any request for an owner that is
// not on it. The requester asks for the share again on its schedule, as the
// relay counts the asks; the owner, back after several of them, gets the
// next one due, and its user's confirmation gives the share back.
TEST(TwoManagers, AShareWhoseOwnerIsOffTheRelayIsAskedForAgainOnItsSchedule)
{
    FakeRelay relay{test::RelayOptions{.token = "tok-a", .service = "alice", .list_entries = false}};
    relay.allow_manager("bob", "tok-b");
    RelayManager owner{relay.port(), "tok-a", [](BridgeConfig& c) { c.remote.service = "alice"; }};
    RelayManager requester{relay.port(), "tok-b", [](BridgeConfig& c) { c.remote.service = "bob"; }};
    // Whatever the test comes to, the relay ends the sessions it holds, so
    // that the managers' sessions end before the managers go.
    struct Closing {
        FakeRelay& relay;
        ~Closing()
        {
            for (size_t n = 0; n < relay.connection_count(); ++n)
                if (relay.open(n))
                    relay.close(n);
        }
    } closing{relay};
    constexpr auto kFirst = 1s;
    requester.ctx.ask_again_after = kFirst;
    requester.ctx.relist_every = 100ms;
    auto put = owner.api.call("PUT", "/api/settings/bridge/share", R"({"enabled":true,"name":"Desk"})");
    const std::string key = Json::parse(put.body)["share"]["key"];

    // The owner on the relay with its entries published; the requester asks
    // and the owner's user confirms.
    auto published = [&] {
        auto a = relay.connection_of("alice");
        auto entry = relay.entry_of("alice", "api");
        if (!a || !relay.open(*a) || !entry)
            return false;
        for (const auto& f : relay.frames_of_type(*a, "share.publish"))
            if (Json::parse(f).value("api_entry", Json()) == *entry)
                return true;
        return false;
    };
    auto confirm_latest = [&] {
        std::string id;
        ASSERT_TRUE(eventually(
            [&] {
                auto pending = owner.registry().pending_requests.get();
                if (pending.empty())
                    return false;
                id = pending.back()["request_id"];
                return true;
            },
            60s));
        auto r = owner.api.call("POST", "/api/bridge/share/connect/" + id, R"({"approved":true})");
        ASSERT_EQ(r.status, 200) << r.body;
    };
    auto given_back = [&] {
        Json s = requester.api.json("GET", "/api/remote/status");
        return s["active"] == true && s["share"]["api_entry"] == relay.entry_of("alice", "api").value_or("?") &&
               !s["share"].contains("reconnecting");
    };
    owner.start();
    requester.start();
    ASSERT_TRUE(relay.wait_for([&] { return published() && relay.connection_of("bob"); }, 30s));
    ASSERT_TRUE(eventually([&] { return requester.registry().connected.load(); }));
    const size_t bob = *relay.connection_of("bob");
    ASSERT_EQ(requester.api.call("POST", "/api/bridge/share/connect", Json{{"share_key", key}}.dump()).status, 200);
    confirm_latest();
    ASSERT_TRUE(eventually(given_back, 30s));
    const size_t asked_before = relay.frames_of_type(bob, "share.connect").size();

    // The owner leaves; a call of the requester finds its entry dead.
    relay.close(*relay.connection_of("alice"));
    owner.session.wait();
    const auto off = std::chrono::steady_clock::now();
    requester.api.call("GET", "/api/remote/alice/api/sessions");
    ASSERT_TRUE(
        eventually([&] { return requester.api.json("GET", "/api/remote/status")["share"].contains("reconnecting"); }));
    // When each ask was seen at the relay: none comes earlier than the
    // schedule allows (at once, then 1 s, then 2 s after that), however
    // late the machine lets them come.
    std::vector<std::chrono::steady_clock::time_point> asks;
    auto seen = [&](size_t count) {
        return relay.wait_for(
            [&] {
                for (size_t n = relay.frames_of_type(bob, "share.connect").size() - asked_before; asks.size() < n;)
                    asks.push_back(std::chrono::steady_clock::now());
                return asks.size() >= count;
            },
            60s);
    };
    ASSERT_TRUE(seen(3));
    EXPECT_GE(asks[1] - off, kFirst);
    EXPECT_GE(asks[2] - off, 3 * kFirst);

    // Back on the relay, the owner gets an ask once the next one is due:
    // the waits stop growing at twice the first.
    owner.start();
    ASSERT_TRUE(seen(4));
    EXPECT_GE(asks[3] - off, 5 * kFirst);
    confirm_latest();
    EXPECT_TRUE(eventually(given_back, 30s)) << requester.api.json("GET", "/api/remote/status").dump();
}

}  // namespace
}  // namespace pelunox::bridge_entries
