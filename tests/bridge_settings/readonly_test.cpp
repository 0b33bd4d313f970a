// A config folder that refuses writes: every bridge settings change that
// cannot be saved answers "ok": false with the system's refusal instead of
// reporting success. The test runs itself again inside a mount namespace
// (a user namespace too where the system allows one) whose config folder
// is mounted read-only, so the refusal is real even for root.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "events/bus.hpp"
#include "support/mount_namespace.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// Carries the data folder from the outer test to the inner run. Its presence also tells the helper
// test that it was started on purpose.
constexpr const char* kDataVariable = "PELUNOX_TEST_READ_ONLY_CONFIG_DATA";

// The outer half prepares the files while the folder is still writable, then starts this same
// program with a filter that picks only the helper test.
TEST(ReadOnlyBridgeConfig, RunInsideAMountNamespace)
{
    std::string unshare = test::mount_namespace_command();
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace can be had here (neither unshare -r nor root), so a read-only "
                        "config folder cannot be made";
    TempDir data;
    // The log gets a folder of its own, apart from the data the inner run works on.
    TempDir output;
    // The share is on without a key, so even GET must save.
    write_text(data.path() / "config" / "bridge.json", R"({"share": {"enabled": true}})");
    // Without a sign-in the grant would be refused before it tried to save, and the refusal under
    // test would not be reached.
    write_text(data.path() / "config" / "auth.json", R"({"api_token": "t"})");
    // Written beforehand, so the inner run finds an id and need not create one in a folder that
    // refuses writes.
    write_text(data.path() / "config" / "system.json", R"({"system_id": "s12345678"})");
    std::string log = (output.path() / "inner.log").string();
    // Resolved here because inside the shell the same link would name the shell, not this program.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // $0 the data directory, $1 this program.
    std::string script = "set -e; mount --bind \"$0/config\" \"$0/config\"; "
                         "mount -o remount,ro,bind \"$0/config\"; " +
                         std::string(kDataVariable) +
                         "=\"$0\" exec \"$1\" \"--gtest_filter=ReadOnlyBridgeConfigHelper.*\"";
    // The single quotes leave $0 and $1 to the inner sh, so neither the script nor the two paths
    // may contain one. The script binds the folder onto itself first because a read-only remount
    // needs a mount point to act on.
    std::string cmd = unshare + " sh -c '" + script + "' '" + data.path().string() + "' '" + self + "' > '" + log +
                      "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed: " << read_text(log);
    std::string inner = read_text(log);
    // The exit status is not enough: a filter that matches nothing, or a helper that skips itself,
    // also ends with 0.
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}

TEST(ReadOnlyBridgeConfigHelper, EveryChangeAnswersTheRefusal)
{
    const char* dir = std::getenv(kDataVariable);
    if (!dir)
        GTEST_SKIP() << "runs only inside the namespace made by RunInsideAMountNamespace";
    fs::path data_dir = dir;
    ScriptedServer maker;
    // The maker grants everything, so a failed grant below can only come from the save.
    maker.on_request([](const Received&) { return Reply::json(200, R"({"service": "s", "manager_token": "t"})"); });
    ScopedEnv maker_url("PELUNOX_MAKER_URL", maker.url());

    boost::asio::io_context state_io;
    auto app = ::pelunox::test::plugged_app(data_dir);
    auto state = api::ApiState::create(app, state_io.get_executor());
    auto router = api::router(state);
    ASSERT_TRUE(router) << router.error().to_string();
    auto server = std::make_unique<TestServer>(std::move(*router));
    std::string before = read_text(bridge_config::BridgeConfig::path(data_dir));

    // Expects status 200 even for a refused save, as the failure is told in the body. A body that
    // does not parse becomes a null value, which then fails the "ok" check.
    auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.empty())
            headers.emplace_back("Content-Type", "application/json");
        auto r = http_call(server->port, method, path, headers, body);
        EXPECT_EQ(r.status, 200u) << path;
        auto v = parse_json(r.body);
        return v ? *v : Json();
    };
    struct Case {
        const char* method;
        const char* path;
        const char* body;
    };
    for (const Case& c : {Case{"GET", "/api/settings/bridge", ""},
                          Case{"PUT", "/api/settings/bridge", R"({"device_name": "x"})"},
                          Case{"POST", "/api/settings/bridge/pelunox/grant", ""},
                          Case{"POST", "/api/settings/bridge/pelunox/revoke", ""}}) {
        SCOPED_TRACE(c.path);
        Json answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        std::string error = answer.value("error", "");
        EXPECT_TRUE(error.starts_with("could not save bridge settings: ")) << error;
        // This is the system's text for EROFS. A mere permission error would read differently, so
        // the match shows that the mount caused the refusal.
        EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
    }
    EXPECT_EQ(read_text(bridge_config::BridgeConfig::path(data_dir)), before);
    // The server is taken down first, while the state and the app behind its routes still exist.
    server.reset();
    events::end_streams(app->events);
}

}  // namespace
}  // namespace pelunox::test
