// The maker-hosted relay's grant and revoke over a real socket, against a
// scripted maker service on 127.0.0.1 (PELUNOX_MAKER_URL) that answers each
// system id as the test says: success, JSON and text errors, bodies that
// are not JSON, an unreachable service, and the two companion grants.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "api/api_fixture.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;
using bridge_config::BridgeConfig;
using namespace std::chrono_literals;

// A maker service answering by the request's system id suffix ("" for the
// main request, "-mobile", "-manager"); unlisted ones get 200 {}.
struct FakeMaker {
    // The handler captures this object's address, so a FakeMaker has to stay where it was built
    // and must not be copied or moved.
    ScriptedServer server;
    // Filled by a test before it calls the API. The key is the suffix alone, and the path is not
    // part of it, so one entry answers grants and revokes alike.
    std::map<std::string, Reply> replies;

    FakeMaker()
    {
        // A body that does not parse, or is not an object, leaves the id empty and is therefore
        // answered as a main request.
        server.on_request([this](const Received& r) {
            auto body = parse_json(r.body);
            std::string id = body && body->is_object() ? body->value("system_id", "") : "";
            // With only "-mobile" listed, the id "s1-mobile" gets that reply, while "s1-manager"
            // matches no entry here and goes on to the checks below.
            for (const char* suffix : {"-mobile", "-manager"})
                if (id.ends_with(suffix) && replies.count(suffix))
                    return replies.at(suffix);
            // The suffix tests keep an unlisted companion from receiving the main reply. Without
            // them a scripted main failure would also fail companions that the test meant to
            // succeed.
            if (!id.ends_with("-mobile") && !id.ends_with("-manager") && replies.count(""))
                return replies.at("");
            return Reply::json(200, "{}");
        });
    }
    // The system ids of the requests to `path`, in order.
    std::vector<std::string> ids(const std::string& path) const
    {
        // Each body sent to this path must be valid JSON, because the parse result is used
        // unchecked. An object without the key adds an empty string, so the number of requests
        // still shows.
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.target == path)
                out.push_back(parse_json(r.body)->value("system_id", ""));
        return out;
    }
};

// The members are built in order, so the maker is listening before its address is put into the
// environment. The routes have to look the variable up when a grant runs, since one test below
// changes it after the whole fixture exists.
struct GrantApi : RoutedApi {
    FakeMaker maker;
    ScopedEnv maker_url{"PELUNOX_MAKER_URL", maker.server.url()};

    // This is the same token that the authorization header is compared with after a grant.
    void sign_in() const { write_text(dir.path / "config" / "auth.json", R"({"api_token": "acct-token"})"); }
    void store(const std::string& json) const { write_text(BridgeConfig::path(dir.path), json); }
    BridgeConfig stored() const { return BridgeConfig::load(dir.path); }
    std::string system_id() const { return bridge_config::load_or_create_system_id(dir.path); }
    Json grant() { return json("POST", "/api/settings/bridge/pelunox/grant"); }
    Json revoke() { return json("POST", "/api/settings/bridge/pelunox/revoke"); }
    // Polls with no waiting time, so the kick must already have been given when the HTTP answer
    // arrives.
    bool kicked() { return app->connectors->bridge().kick.wait_for(0ms); }
};

// Each value differs from what the scripted maker hands out, and the mode, the enabled flag and
// the deployed flag are the opposite of what a successful grant leaves. A check can thus tell a
// field that was kept from one that was written.
constexpr const char* kEarlier = R"({"mode": "local",
    "remote": {"host": "self.example", "deployed": true},
    "pelunox": {"enabled": false, "service": "old-svc", "manager_token": "old-tok", "url": "wss://old/",
                "last_error": "earlier", "mobile_service": "old-m", "mobile_manager_token": "old-mt",
                "manager_mobile_service": "old-mm", "manager_mobile_token": "old-mmt"}})";

// One grant covers three outcomes at once: the main request succeeds, the mobile companion fails
// and the manager companion succeeds. The two companions must not affect each other or the main
// result.
TEST(BridgeGrant, StoresTheGrantAndTheCompanionsThatSucceeded)
{
    GrantApi api;
    api.sign_in();
    api.store(kEarlier);
    api.maker.replies[""] = Reply::json(200, R"({"service": "svc-9", "manager_token": "mtok", "bridge_url":
        "wss://relay.maker.example/", "pelunox_id": 42, "instance_id": "svc-9@x", "ws_url": "wss://ws", "extra": 1})");
    api.maker.replies["-mobile"] = Reply::text(500, "down");
    api.maker.replies["-manager"] = Reply::json(200, R"({"service": "mgr-svc", "manager_token": "mgr-tok"})");

    // The capture surrounds only the grant call, so the log checks below see what that call
    // printed and nothing from the setup.
    testing::internal::CaptureStderr();
    Json answer = api.grant();
    std::string log = testing::internal::GetCapturedStderr();

    // Read after the grant on purpose: the comparisons below then show that the id sent to the
    // maker is the one kept in the data folder.
    std::string sid = api.system_id();
    // The whole answer is compared, so a key passed through from the maker, such as "extra" or the
    // manager token, would fail here.
    EXPECT_EQ(answer, Json::parse(R"({"ok": true, "service": "svc-9", "pelunox_id": 42, "system_id": ")" + sid +
                                  R"(", "instance_id": "svc-9@x", "bridge_url": "wss://relay.maker.example/",
                                  "ws_url": "wss://ws"})"));
    // The order is fixed, with the main id first. The manager request is still sent although the
    // mobile one before it was answered with 500.
    EXPECT_EQ(api.maker.ids("/api/bridge/grant"),
              (std::vector<std::string>{sid, sid + "-mobile", sid + "-manager"}));
    for (const auto& r : api.maker.server.requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("authorization"), "Bearer acct-token");
        EXPECT_EQ(r.header("content-type"), "application/json");
    }
    // A failed companion shows up in the log only, since the answer above carries no trace of it.
    EXPECT_NE(log.find("[bridge] mobile companion grant failed: 500 Internal Server Error\n"), std::string::npos)
        << log;
    // A companion that succeeds logs nothing, and the account token must not reach the log in any
    // case.
    EXPECT_EQ(log.find("manager companion"), std::string::npos) << log;
    EXPECT_EQ(log.find("acct-token"), std::string::npos);

    auto cfg = api.stored();
    // The stored mode was "local", so the grant itself switches the bridge to remote use.
    EXPECT_EQ(cfg.mode, "remote");
    EXPECT_TRUE(cfg.pelunox.enabled);
    EXPECT_EQ(cfg.pelunox.service, "svc-9");
    EXPECT_EQ(cfg.pelunox.manager_token, "mtok");
    EXPECT_EQ(cfg.pelunox.url, "wss://relay.maker.example/");
    EXPECT_TRUE(cfg.pelunox.logged_in);
    EXPECT_EQ(cfg.pelunox.last_error, "");
    // The failed mobile grant leaves the earlier pair in place, while the manager pair below is
    // replaced as a whole.
    EXPECT_EQ(cfg.pelunox.mobile_service, "old-m");
    EXPECT_EQ(cfg.pelunox.mobile_manager_token, "old-mt");
    EXPECT_EQ(cfg.pelunox.manager_mobile_service, "mgr-svc");
    EXPECT_EQ(cfg.pelunox.manager_mobile_token, "mgr-tok");
    // Only the deployed flag of the self-hosted relay is taken back. Its host stays, so those
    // settings are not lost by moving to the maker's relay.
    EXPECT_FALSE(cfg.remote.deployed);
    EXPECT_EQ(cfg.remote.host, "self.example");
    EXPECT_EQ(cfg.bridge_url(), "wss://relay.maker.example");
    EXPECT_TRUE(api.kicked());
}

TEST(BridgeGrant, OddButSuccessfulAnswers)
{
    GrantApi api;
    api.sign_in();
    api.store(kEarlier);
    // An empty answer, and a service that is not text; companions whose
    // bodies are not JSON leave their fields alone, silently.
    api.maker.replies[""] = Reply::json(200, R"({"service": 7})");
    api.maker.replies["-mobile"] = Reply::text(200, "not json");
    api.maker.replies["-manager"] = Reply::text(200, "");
    Json answer = api.grant();
    // A 200 with a JSON object counts as success even when its fields are unusable. The number 7
    // is not passed on as the service, and fields the maker left out come back as null.
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["service"], "");
    EXPECT_EQ(answer["pelunox_id"], nullptr);
    EXPECT_EQ(answer["instance_id"], nullptr);
    EXPECT_EQ(answer["ws_url"], nullptr);
    auto cfg = api.stored();
    EXPECT_TRUE(cfg.pelunox.enabled);
    EXPECT_EQ(cfg.pelunox.service, "");
    EXPECT_EQ(cfg.pelunox.url, "");
    EXPECT_EQ(cfg.pelunox.mobile_service, "old-m");
    EXPECT_EQ(cfg.pelunox.manager_mobile_token, "old-mmt");
}

TEST(BridgeGrant, FailedMainGrantsChangeOnlyTheLastError)
{
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: the service is unreachable
        std::string error;  // the whole message, or its beginning
        // When false, the message is checked only up to the given beginning, and something more
        // must follow it.
        bool exact;
        bool records_error;
    };
    // The 401 text shows how a JSON error is put together: the status, then the message, then the
    // code in brackets. A text error gives the reason phrase and the body instead.
    std::vector<Case> cases = {
        {"401 with a JSON error", Reply::json(401, R"({"error": {"message": "token expired", "code": "auth"}})"),
         "HTTP 401: token expired (auth)", true, true},
        {"500 with text", Reply::text(500, "boom"), "HTTP 500 Internal Server Error: boom", true, true},
        {"200 that is not JSON", Reply::text(200, "<html>"), "bad grant response: ", false, false},
        {"unreachable", std::nullopt, "could not reach PeluNox: ", false, true},
    };
    // Each case gets a fresh data folder and a fresh maker, so request counts and kicks do not
    // carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrantApi api;
        api.sign_in();
        api.store(kEarlier);
        // An optional, so that the override exists only in the unreachable case yet lasts to the
        // end of the iteration. Declared after the fixture, it is destroyed before the fixture's
        // own override of the same variable.
        std::optional<ScopedEnv> nowhere;
        if (c.reply)
            api.maker.replies[""] = *c.reply;
        else
            nowhere.emplace("PELUNOX_MAKER_URL", "http://127.0.0.1:" + std::to_string(free_port()));
        Json answer = api.grant();
        EXPECT_EQ(answer["ok"], false);
        std::string error = answer.value("error", "");
        if (c.exact)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
        auto cfg = api.stored();
        // A recorded error is the very text that was answered. The malformed 200 is reported to
        // the caller but not stored, so "earlier" stays.
        EXPECT_EQ(cfg.pelunox.last_error, c.records_error ? error : "earlier");
        EXPECT_FALSE(cfg.pelunox.enabled);
        EXPECT_EQ(cfg.pelunox.manager_token, "old-tok");
        EXPECT_EQ(cfg.mode, "local");
        EXPECT_TRUE(cfg.remote.deployed);
        // No companion is asked for after a failed main grant.
        EXPECT_LE(api.maker.server.request_count(), 1u);
        // Nothing the relay session uses has changed, so it is not woken.
        EXPECT_FALSE(api.kicked());
    }
}

TEST(BridgeGrant, NotSignedInSendsNothing)
{
    // The cases are no auth.json at all, a token that is blank, and a token of the wrong type.
    // Each counts as signed out.
    for (const char* auth : {"", R"({"api_token": ""})", R"({"api_token": 5})"}) {
        SCOPED_TRACE(auth);
        GrantApi api;
        if (*auth)
            write_text(api.dir.path / "config" / "auth.json", auth);
        Json answer = api.grant();
        EXPECT_EQ(answer, Json::parse(R"({"ok": false, "error":
            "Not logged into PeluNox. Log in first to use the PeluNox bridge."})"));
        EXPECT_EQ(api.maker.server.request_count(), 0u);
        // The refusal comes before anything is saved, so not even a last error is written.
        EXPECT_FALSE(fs::exists(BridgeConfig::path(api.dir.path)));
    }
}

TEST(BridgeRevoke, SwitchesTheMakerRelayOffWhateverTheMakerSays)
{
    // Revoking has to work without an account too, since the switch-off is local and the maker is
    // merely told about it.
    for (bool signed_in : {true, false}) {
        SCOPED_TRACE(signed_in ? "signed in" : "signed out");
        GrantApi api;
        if (signed_in)
            api.sign_in();
        // Each field that revoke clears starts with a value, so a clear that was skipped would be
        // noticed.
        api.store(R"({"mode": "remote", "pelunox": {"enabled": true, "service": "svc", "manager_token": "t",
            "url": "wss://r", "logged_in": true, "last_error": "x", "mobile_service": "m",
            "mobile_manager_token": "mt", "manager_mobile_service": "mm", "manager_mobile_token": "mmt"}})");
        // The main request fails with 500, the mobile one with 401, and the unlisted manager one
        // gets the default 200. None of this may reach the answer.
        api.maker.replies[""] = Reply::text(500, "no");
        api.maker.replies["-mobile"] = Reply::json(401, "{}");
        EXPECT_EQ(api.revoke(), Json::parse(R"({"ok": true, "enabled": false})"));
        std::string sid = api.system_id();
        // Signed in, a failed main request does not stop the companions, unlike with a grant.
        // Signed out, no request is sent.
        EXPECT_EQ(api.maker.ids("/api/bridge/revoke"),
                  signed_in ? (std::vector<std::string>{sid, sid + "-mobile", sid + "-manager"})
                            : std::vector<std::string>{});
        auto p = api.stored().pelunox;
        EXPECT_FALSE(p.enabled);
        // The pointers refer to the local copy p, which outlives the loop. The last error is among
        // the cleared fields, so the maker's refusals are not recorded either.
        for (const std::string* cleared : {&p.manager_token, &p.mobile_service, &p.mobile_manager_token,
                                           &p.manager_mobile_service, &p.manager_mobile_token, &p.last_error})
            EXPECT_EQ(*cleared, "");
        // The service name, the address and the mode stay, so revoking removes the tokens and the
        // companions but does not put the bridge back to local use.
        EXPECT_EQ(p.service, "svc");
        EXPECT_EQ(p.url, "wss://r");
        EXPECT_TRUE(p.logged_in);
        EXPECT_EQ(api.stored().mode, "remote");
        EXPECT_TRUE(api.kicked());
    }
}

}  // namespace
}  // namespace pelunox::test
