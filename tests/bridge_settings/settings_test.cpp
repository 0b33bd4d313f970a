// The bridge settings endpoints over a real socket on real bridge.json,
// system.json and auth.json files: what GET shows (stored, derived and live
// values), what PUT changes, and the relay session woken after a change.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/api_fixture.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;
using bridge_config::BridgeConfig;
using namespace std::chrono_literals;

struct BridgeSettingsApi : RoutedApi {
    // Clears the variable for the whole fixture, so a value set on the developer's machine cannot
    // turn the expected null "binary" into a path.
    ScopedEnv no_binary{"PNX_BRIDGE_BIN", std::nullopt};

    connectors::BridgeRegistry& registry() { return app->connectors->bridge(); }
    BridgeConfig stored() const { return BridgeConfig::load(dir.path); }
    void store(const std::string& json) const { write_text(BridgeConfig::path(dir.path), json); }
    Json put(const std::string& body) { return json("PUT", "/api/settings/bridge", body); }
    Json get() { return json("GET", "/api/settings/bridge"); }
    // Whether a kick is waiting for the relay supervisor (and takes it).
    bool kicked() { return registry().kick.wait_for(0ms); }
};

// The expected lists are not alphabetical, so comparing them relies on Json keeping its keys in
// insertion order.
std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> out;
    for (auto& [k, v] : obj.items())
        out.push_back(k);
    return out;
}

TEST(BridgeSettingsGet, ShowsStoredDerivedAndLiveValuesInOrder)
{
    BridgeSettingsApi api;
    // The maker-hosted relay is off: its service still names the instance,
    // and "logged_in" comes from the account's sign-in, not bridge.json.
    api.store(R"({"mode": "remote", "device_name": "  desk  ",
                  "remote": {"host": "relay.example", "ssh_port": 2222, "ssh_user": "ops", "bridge_port": 9000,
                             "manager_token": "self-token", "service": "", "deployed": true, "last_error": "old"},
                  "pelunox": {"enabled": false, "service": "svc-1", "manager_token": "maker-token",
                              "url": "wss://maker.example/", "logged_in": true, "last_error": ""}})");
    // The live values are put straight into the registry, so no relay session has to run for this
    // test.
    api.registry().connected = true;
    api.registry().pending_requests.set({Json{{"request_id", "r1"}}});
    api.registry().connections.set({Json{{"service", "other"}}});

    Json got = api.get();
    // Comparing the full list fixes the order and also fails when a new key slips into the answer.
    EXPECT_EQ(keys_of(got),
              (std::vector<std::string>{"mode", "local_port", "bridge_url", "entry_url", "service", "manager_token",
                                        "manager_token_set", "connected", "connecting", "system_id", "instance_id", "device_name", "share",
                                        "remote", "pelunox", "binary", "has_password"}));
    EXPECT_EQ(got["mode"], "remote");
    // With the maker's relay switched off, both addresses are derived from the self-hosted host
    // and port: "relay.example" and 9000 give a ws address for the bridge and an http one for the
    // entry. The stored maker address plays no part.
    EXPECT_EQ(got["bridge_url"], "ws://relay.example:9000");
    EXPECT_EQ(got["entry_url"], "http://relay.example:9000");
    EXPECT_EQ(got["service"], "pelunox");
    // The token is never shown back, only that there is one.
    EXPECT_EQ(got["manager_token"], "");
    EXPECT_EQ(got["manager_token_set"], true);
    EXPECT_EQ(api.get().dump().find("self-token"), std::string::npos);
    EXPECT_EQ(got["connected"], true);
    EXPECT_EQ(got["connecting"], false);
    std::string system_id = bridge_config::load_or_create_system_id(api.dir.path);
    EXPECT_EQ(got["system_id"], system_id);
    EXPECT_EQ(got["instance_id"], "svc-1@" + system_id);
    // GET shows the stored name with its spaces. Trimming happens when PUT takes a name, not when
    // it is read.
    EXPECT_EQ(got["device_name"], "  desk  ");
    EXPECT_EQ(got["share"]["pending_requests"], Json::parse(R"([{"request_id": "r1"}])"));
    EXPECT_EQ(got["share"]["connections"], Json::parse(R"([{"service": "other"}])"));
    EXPECT_FALSE(got["share"].contains("api_secret"));
    // The whole object is compared, so the relay's token and service cannot appear inside it.
    EXPECT_EQ(got["remote"], Json::parse(R"({"host": "relay.example", "ssh_port": 2222, "ssh_user": "ops",
                                             "bridge_port": 9000, "deployed": true, "last_error": "old"})"));
    EXPECT_EQ(keys_of(got["pelunox"]),
              (std::vector<std::string>{"enabled", "service", "url", "logged_in", "last_error"}));
    // The file says true, but there is no auth.json yet, so the answer is false.
    EXPECT_EQ(got["pelunox"]["logged_in"], false);
    EXPECT_EQ(got["binary"], nullptr);
    EXPECT_EQ(got["has_password"], false);

    // The sign-in is looked up again on each GET, so writing the file is enough and nothing has to
    // be restarted.
    write_text(api.dir.path / "config" / "auth.json", R"({"api_token": "tok"})");
    EXPECT_EQ(api.get()["pelunox"]["logged_in"], true);
}

TEST(BridgeSettingsGet, AnEnabledShareGetsOneKeyThatStays)
{
    BridgeSettingsApi api;
    api.store(R"({"share": {"enabled": true, "name": "home", "key": "", "api_secret": "s"}})");
    std::string first = api.get()["share"]["key"];
    // The generated key is 48 characters long.
    EXPECT_EQ(first.size(), 48u);
    // The GET that makes the key also saves it. Otherwise the next GET would make another, and a
    // key already handed to someone would stop matching.
    EXPECT_EQ(api.stored().share.key, first);
    EXPECT_EQ(api.get()["share"]["key"], first);
    // Saving the key must carry along the fields that GET does not show, such as this secret.
    EXPECT_EQ(api.stored().share.api_secret, "s");
}

TEST(BridgeSettingsGet, BinaryNamedByTheEnvironment)
{
    BridgeSettingsApi api;
    TempDir tmp;
    write_text(tmp.path() / "relay", "x");
    ScopedEnv named("PNX_BRIDGE_BIN", (tmp.path() / "relay").string());
    EXPECT_EQ(api.get()["binary"], (tmp.path() / "relay").string());
    // Not searched for below the working folder: a planted program there
    // is never picked up.
    ScopedEnv unset("PNX_BRIDGE_BIN", std::nullopt);
    // Built from the current working folder, which is where a search by relative path would look.
    fs::path planted = fs::current_path() / "bridge/target/x86_64-unknown-linux-musl/release/pelunox-bridge";
    // A file that is already there serves as the planted program and is neither overwritten nor
    // deleted.
    bool had = fs::exists(planted);
    if (!had)
        write_text(planted, "x");
    EXPECT_EQ(api.get()["binary"], nullptr);
    if (!had)
        fs::remove_all(fs::current_path() / "bridge");
}

TEST(BridgeSettingsPut, AppliesEachKeyAndWakesTheRelaySession)
{
    struct Case {
        const char* name;
        const char* before;
        const char* body;
        // Gets the configuration as read back from disk and the answer of the PUT, so a case can
        // check both what was saved and what was reported.
        std::function<void(const BridgeConfig&, const Json&)> check;
    };
    // The starting point of the first two cases: a self-hosted relay that counts as deployed.
    const char* deployed = R"({"mode": "remote", "remote": {"host": "h", "bridge_port": 1, "deployed": true}})";
    std::vector<Case> cases = {
        {"remote again undeploys", deployed, R"({"mode": "remote"})",
         [](const BridgeConfig& c, const Json& a) {
             // Choosing remote, even when it is already the mode, clears the deployed flag. A
             // remote relay that is not deployed has no address to give, hence the null bridge
             // address.
             EXPECT_EQ(c.mode, "remote");
             EXPECT_FALSE(c.remote.deployed);
             EXPECT_EQ(a["remote_deployed"], false);
             EXPECT_EQ(a["bridge_url"], nullptr);
         }},
        {"other letter case is local", deployed, R"({"mode": "Remote"})",
         [](const BridgeConfig& c, const Json& a) {
             // The comparison is exact, so "Remote" is not refused but taken as local. The
             // deployed flag is left alone on this path.
             EXPECT_EQ(c.mode, "local");
             EXPECT_TRUE(c.remote.deployed);
             EXPECT_EQ(a["mode"], "local");
             // The file names no local port, so 8788 is the default one.
             EXPECT_EQ(a["bridge_url"], "ws://127.0.0.1:8788");
         }},
        {"device name trimmed", "{}", R"({"device_name": "  laptop \t"})",
         [](const BridgeConfig& c, const Json&) { EXPECT_EQ(c.device_name, "laptop"); }},
        {"blank device name", R"({"device_name": "x"})", R"({"device_name": "   "})",
         [](const BridgeConfig& c, const Json&) { EXPECT_EQ(c.device_name, ""); }},
        {"token and service go to the self-hosted relay",
         R"({"pelunox": {"enabled": true, "service": "m", "manager_token": "mt"}})",
         R"({"manager_token": "t2", "service": "s2", "host": "", "ssh_port": 0, "ssh_user": "u", "bridge_port": 7,
             "local_port": 9100})",
         [](const BridgeConfig& c, const Json& a) {
             // The maker's relay is enabled here, yet the plain "manager_token" and "service" keys
             // still go to the self-hosted section. The maker's pair is left as it was.
             EXPECT_EQ(c.remote.manager_token, "t2");
             EXPECT_EQ(c.remote.service, "s2");
             EXPECT_EQ(c.pelunox.manager_token, "mt");
             EXPECT_EQ(c.pelunox.service, "m");
             // Zero is stored as given and is not read as a missing value.
             EXPECT_EQ(c.remote.ssh_port, 0);
             EXPECT_EQ(c.remote.ssh_user, "u");
             EXPECT_EQ(c.remote.bridge_port, 7);
             EXPECT_EQ(c.local_port, 9100);
             // The mode is local by default, so the entry address already uses the port sent in
             // the same request.
             EXPECT_EQ(a["entry_url"], "http://127.0.0.1:9100");
         }},
        {"an empty token, as answers show it, keeps the stored one",
         R"({"remote": {"manager_token": "kept"}})", R"({"manager_token": "", "host": "relay.example"})",
         [](const BridgeConfig& c, const Json&) {
             // GET blanks the token, so a client that sends a fetched form back must not wipe the
             // stored one.
             EXPECT_EQ(c.remote.manager_token, "kept");
             EXPECT_EQ(c.remote.host, "relay.example");
         }},
        {"empty object and nulls change nothing", R"({"device_name": "keep", "local_port": 9001})",
         R"({"device_name": null, "mode": null})",
         [](const BridgeConfig& c, const Json& a) {
             // A null is treated like a key that was not sent, so it does not reset the name or
             // the mode.
             EXPECT_EQ(c.device_name, "keep");
             EXPECT_EQ(c.local_port, 9001);
             // The full answer of a PUT is these five keys, unlike the long record that GET
             // returns.
             EXPECT_EQ(a, Json::parse(R"({"ok": true, "mode": "local", "bridge_url": "ws://127.0.0.1:9001",
                                          "entry_url": "http://127.0.0.1:9001", "remote_deployed": false})"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeSettingsApi api;
        api.store(c.before);
        Json answer = api.put(c.body);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        c.check(api.stored(), answer);
        // The wake-up follows each accepted PUT, even one that changed no setting.
        EXPECT_TRUE(api.kicked());
    }
}

TEST(BridgeSettingsPut, WrongTypesAreRefusedAndChangeNothing)
{
    BridgeSettingsApi api;
    api.store(R"({"remote": {"host": "h", "ssh_port": 22}})");
    std::string before = read_text(BridgeConfig::path(api.dir.path));
    // In turn: a port above 65535, a number where text is expected, a negative port, and a body
    // that is not complete JSON.
    for (const char* body : {R"({"ssh_port": 70000})", R"({"host": 5})", R"({"local_port": -1})", "{"}) {
        SCOPED_TRACE(body);
        auto r = api.call("PUT", "/api/settings/bridge", body);
        // Which of the two statuses comes depends on whether the body failed as JSON or in its
        // types, so either is accepted.
        EXPECT_TRUE(r.status == 422 || r.status == 400) << r.status;
    }
    // Called without the fixture's helper in order to send another content type. The body "{}" is
    // valid JSON, so the type alone causes the 415.
    EXPECT_EQ(http_call(api.port(), "PUT", "/api/settings/bridge", {{"Content-Type", "text/plain"}}, "{}").status, 415);
    // The raw text is compared, so even rewriting the same settings in another layout would fail.
    EXPECT_EQ(read_text(BridgeConfig::path(api.dir.path)), before);
    // One check after all the requests is enough, because a kick from any of them would still be
    // waiting.
    EXPECT_FALSE(api.kicked());
}

TEST(BridgeDeployRoute, AnswersTheDeploymentOutcome)
{
    BridgeSettingsApi api;
    // The password is left out, which is reported as a failed deployment with status 200 and not
    // as an HTTP error.
    auto r = api.call("POST", "/api/settings/bridge/deploy", R"({"host": "h", "ssh_user": "u"})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(parse_json(r.body).value_or(Json()),
              Json::parse(R"({"ok": false, "error": "host, ssh_user and ssh_password are required"})"));
    // A body that is not JSON never becomes a deployment request and is answered with 400.
    EXPECT_EQ(api.call("POST", "/api/settings/bridge/deploy", "{").status, 400u);
    // Neither refused call may leave a configuration file behind.
    EXPECT_FALSE(fs::exists(BridgeConfig::path(api.dir.path)));
}

}  // namespace
}  // namespace pelunox::test
