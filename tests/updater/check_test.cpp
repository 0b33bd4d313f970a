#include <gtest/gtest.h>

#include "desktop/commands.hpp"
#include "stores/ids.hpp"
#include "support/ports.hpp"
#include "update_fixture.hpp"
#include "updater/check.hpp"
#include "updater/linux_feed.hpp"
#include "updater/state.hpp"

namespace pelunox::updater {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using test::Reply;
using test::ScriptedServer;

const fs::path& state_of(const App& app)
{
    static fs::path p;
    p = *app.data_folder / "update_state.json";
    return p;
}

TEST(UpdateState, ThrottleWindowIsSixHours)
{
    test::TempDir dir;
    auto path = dir.path() / "update_state.json";
    const long long base = *parse_rfc3339("2026-03-01T10:00:00+00:00");
    struct Case {
        Json last_check_at;
        long long now;
        bool due;
    };
    std::vector<Case> cases = {
        {"2026-03-01T10:00:00+00:00", base + 21599, false},
        {"2026-03-01T10:00:00+00:00", base + 21600, true},
        {"2026-03-01T12:00:00.123+02:00", base + 21599, false},  // the same instant in another offset
        {"2026-03-01T10:00:00Z", base + 21600, true},
        {"2026-03-01T11:00:00+00:00", base, false},  // an hour in the future
        {"yesterday", base, true},
        {5, base, true},
        {nullptr, base, true},
    };
    for (const auto& c : cases) {
        Json state = {{"other", 1}};
        if (!c.last_check_at.is_null())
            state["last_check_at"] = c.last_check_at;
        test::write_text(path, state.dump());
        EXPECT_EQ(should_check(path, c.now), c.due) << c.last_check_at.dump() << " at +" << c.now - base;
    }
    test::write_text(path, "[]");
    EXPECT_TRUE(should_check(path, base));
    // Unusable content counts as empty and is replaced by an object; known
    // or not, keys survive a rewrite.
    mark_checked(path);
    test::write_text(path, R"({"mine": [1], "last_check_at": "x"})");
    save_result(path, empty_info("up-to-date", "p"));
    mark_checked(path);
    Json after = load_state(path);
    EXPECT_EQ(after["mine"], Json::array({1}));
    EXPECT_TRUE(after["last_result"].is_object());
    EXPECT_FALSE(should_check(path));
}

TEST(UpdateState, RecordJsonKeepsItsNineKeysInOrder)
{
    UpdateInfo info = empty_info("available", "linux-x86_64");
    info.available = true;
    info.version = "1.5.0";
    info.assets = {{"rpm", "r"}, {"deb", "d"}};
    Json j = to_json(info);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "version", "notes", "url", "assets", "force", "platform",
                                              "downloadProgress", "status"}));
    EXPECT_TRUE(j["notes"].is_null());
    EXPECT_TRUE(j["downloadProgress"].is_null());
    EXPECT_EQ(update_info_from_json(j), info);
    EXPECT_FALSE(update_info_from_json(Json{{"assets", {{"deb", 5}}}}));
}

// Unforced calls inside the window answer from the stored result without
// asking the network (the maker's address leads nowhere).
TEST(UpdateCheck, CachedAnswersTable)
{
    test::ScopedEnv maker("PELUNOX_MAKER_URL", "http://127.0.0.1:" + std::to_string(test::free_port()));
    struct Case {
        const char* name;
        std::string running;
        std::optional<Json> stored;
        std::string status;
        bool available;
        Json version;
    };
    Json offer = {{"available", true}, {"version", "1.5.0"}, {"notes", "n"}, {"url", "https://x/p.deb"},
                  {"platform", "elsewhere"}, {"status", "available"}};
    Json applied = offer;
    applied["version"] = "1.4.0";
    std::vector<Case> cases = {
        {"newer offer", "1.4.0", offer, "cached", true, "1.5.0"},
        {"installed since", "1.5.0", offer, "up-to-date", false, nullptr},
        {"pre-release of the offer", "1.4.0-beta.1", applied, "up-to-date", false, nullptr},
        {"stored up to date", "1.4.0", Json{{"status", "up-to-date"}}, "up-to-date", false, nullptr},
        {"empty record", "1.4.0", Json::object(), "cached", false, nullptr},
        {"null record", "1.4.0", Json(nullptr), "throttled", false, nullptr},
        {"mistyped record", "1.4.0", Json{{"available", "yes"}}, "throttled", false, nullptr},
        {"no record", "1.4.0", std::nullopt, "throttled", false, nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto rec = std::make_shared<Recorder>();
        App app = recording_app(rec, dir.path(), c.running);
        Json state = {{"last_check_at", stores::now_iso()}};
        if (c.stored)
            state["last_result"] = *c.stored;
        test::write_text(state_of(app), state.dump());
        auto before = test::read_text(state_of(app));
        auto got = run(check_for_update(app, "en", false));
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->status, c.status) << c.name;
        EXPECT_EQ(got->available, c.available) << c.name;
        EXPECT_EQ(to_json(*got)["version"], c.version) << c.name;
        EXPECT_EQ(got->platform, "linux-x86_64") << c.name;
        EXPECT_EQ(test::read_text(state_of(app)), before) << c.name;
    }
}

TEST(LinuxFeed, AnswersByStatusAndBody)
{
    ScriptedServer server;
    MakerAt maker(server);
    struct Case {
        Reply reply;
        std::optional<std::string> error;  // beginning of the error
        bool available = false;
        std::map<std::string, std::string> assets;
        bool force = false;
    };
    std::vector<Case> cases = {
        {Reply::text(204, ""), {}},
        {Reply::json(200, R"({"update_available":true,"version":"1.5.0","notes":"n","url":"https://x/p",
                              "assets":{"deb":"https://x/p.deb","rpm":5},"force":true})"),
         {}, true, {{"deb", "https://x/p.deb"}}, true},
        {Reply::json(200, R"({"update_available":"true","version":"1.5.0"})"), {}},
        {Reply::json(200, "[1,2]"), {}},
        {Reply::json(500, R"({"error":"x"})"), "update check failed: HTTP 500 Internal Server Error"},
        {Reply::text(502, "<html>bad</html>", "text/html"), "update check failed: HTTP 502 Bad Gateway"},
        {Reply::text(200, "<html>not json</html>", "text/html"), "bad update json: "},
    };
    App app;
    app.version = "1.4.0+build.5";
    for (size_t i = 0; i < cases.size(); ++i) {
        server.push(cases[i].reply);
        auto got = run(check_linux(app));
        if (cases[i].error) {
            ASSERT_FALSE(got) << i;
            EXPECT_TRUE(got.error().message().starts_with(*cases[i].error)) << i << ": " << got.error().message();
            continue;
        }
        ASSERT_TRUE(got) << i << ": " << got.error().message();
        EXPECT_EQ(got->available, cases[i].available) << i;
        EXPECT_EQ(got->status, cases[i].available ? "available" : "up-to-date") << i;
        EXPECT_EQ(got->assets, cases[i].assets) << i;
        EXPECT_EQ(got->force, cases[i].force) << i;
        EXPECT_EQ(got->platform, "linux-x86_64");
    }
    auto first = server.requests().at(0);
    EXPECT_EQ(first.target, "/api/desktop/update/latest?os=linux&arch=x86_64&channel=stable&version=1.4.0+build.5");
    EXPECT_EQ(first.header("Accept"), "application/json");
}

TEST(LinuxFeed, OnlyHttpsOrLoopbackAddressesAreAsked)
{
    App app;
    {
        test::ScopedEnv maker("PELUNOX_MAKER_URL", "http://updates.example.org");
        auto got = run(check_linux(app));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(),
                  "update check failed: refused address: http://updates.example.org/api/desktop/update/latest?os=linux"
                  "&arch=x86_64&channel=stable&version=" +
                      std::string(program_version()));
    }
    ScriptedServer server;
    MakerAt maker(server);
    server.push(Reply::redirect(302, "http://10.0.0.1/feed"));
    auto got = run(check_linux(app));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "update check failed: refused address: http://10.0.0.1/feed");
    server.push(Reply::redirect(302, "/moved"));
    server.push(Reply::text(204, ""));
    EXPECT_TRUE(run(check_linux(app)));
    EXPECT_EQ(server.requests().back().target, "/moved");
}

TEST(UpdateCheck, NetworkChecksStartTheWindowAndKeepTheLastGoodResult)
{
    ScriptedServer server;
    MakerAt maker(server);
    test::TempDir dir;
    auto rec = std::make_shared<Recorder>();
    App app = recording_app(rec, dir.path() / "deep" / "folder");

    server.push(Reply::json(200, R"({"update_available":true,"version":"1.5.0","url":"https://x/p.deb"})"));
    auto first = run(check_for_update(app, std::nullopt, false));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->status, "available");
    Json state = load_state(state_of(app));
    EXPECT_TRUE(state["last_check_at"].is_string());
    EXPECT_EQ(state["last_result"]["version"], "1.5.0");

    auto second = run(check_for_update_startup(app));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, "cached");
    EXPECT_EQ(server.request_count(), 1u);

    // A forced check asks again; its failure keeps the stored result and
    // still renews the window.
    test::write_text(state_of(app), [&] {
        Json s = load_state(state_of(app));
        s["last_check_at"] = "2020-01-01T00:00:00+00:00";
        return s.dump();
    }());
    server.push(Reply::json(503, "{}"));
    auto failed = run(check_for_update(app, "fa", true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "update check failed: HTTP 503 Service Unavailable");
    state = load_state(state_of(app));
    EXPECT_NE(state["last_check_at"], "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(state["last_result"]["version"], "1.5.0");
    EXPECT_EQ(run(check_for_update(app, std::nullopt, false))->status, "cached");

    // An offer of the running version is saved as up to date.
    server.push(Reply::json(200, R"({"update_available":true,"version":"1.4.0","url":"https://x/p.deb"})"));
    auto same = run(check_for_update(app, std::nullopt, true));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, "up-to-date");
    EXPECT_FALSE(same->version);
    EXPECT_EQ(load_state(state_of(app))["last_result"]["status"], "up-to-date");
    EXPECT_EQ(server.request_count(), 3u);
}

TEST(UpdateCheck, DesktopCommandsAnswerTheRecord)
{
    ScriptedServer server;
    MakerAt maker(server);
    test::TempDir dir;
    auto rec = std::make_shared<Recorder>();
    desktop::CommandEnv env;
    env.background = [](std::function<void()> work) { work(); };
    env.updater = std::make_shared<App>(recording_app(rec, dir.path()));
    std::vector<Result<Json>> replies;
    auto reply = [&](Result<Json> r) { replies.push_back(std::move(r)); };
    server.push(Reply::text(204, ""));
    EXPECT_TRUE(desktop::dispatch_command("check_for_update", Json{{"force", true}}, reply, env));
    EXPECT_TRUE(desktop::dispatch_command("check_for_update_startup", Json::object(), reply, env));
    server.push(Reply::text(204, ""));
    EXPECT_TRUE(desktop::dispatch_command("install_update", Json::object(), reply, env));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ((*replies[0])["status"], "up-to-date");
    EXPECT_EQ((*replies[0])["platform"], "linux-x86_64");
    EXPECT_EQ((*replies[1])["status"], "up-to-date");
    EXPECT_EQ(*replies[2], (Json{{"status", "up-to-date"}}));
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(PackageChoice, FollowsTheRunningSystem)
{
    auto probe = [](std::optional<std::string> appimage, std::string exe, std::vector<std::string> files) {
        SystemProbe p;
        p.appimage = std::move(appimage);
        p.executable = std::move(exe);
        p.exists = [files](const fs::path& path) {
            return std::find(files.begin(), files.end(), path.string()) != files.end();
        };
        return p;
    };
    auto info = [](std::map<std::string, std::string> assets, std::optional<std::string> url) {
        UpdateInfo i;
        i.assets = std::move(assets);
        i.url = std::move(url);
        return i;
    };
    const auto debian = probe({}, "/usr/bin/pelunox", {"/etc/debian_version"});
    const auto fedora = probe({}, "/usr/bin/pelunox", {"/etc/fedora-release"});
    const auto bare = probe({}, "/usr/bin/pelunox", {});
    struct Case {
        UpdateInfo info;
        SystemProbe probe;
        std::optional<PackageChoice> want;
    };
    std::vector<Case> cases = {
        {info({{"rpm", "R"}, {"appimage", "A"}}, {}), debian, PackageChoice{"appimage", "A"}},
        {info({{"deb", "D"}, {"appimage", "A"}}, {}), probe("/o/app.AppImage", "/tmp/.mount/x", {"/etc/debian_version"}),
         PackageChoice{"appimage", "A"}},
        {info({{"deb", "D"}, {"appimage", "A"}}, {}), probe({}, "/o/PeluNox.APPIMAGE", {}), PackageChoice{"appimage", "A"}},
        {info({{"deb", "D"}, {"rpm", "R"}}, {}), fedora, PackageChoice{"rpm", "R"}},
        {info({{"rpm", "R"}}, {}), bare, PackageChoice{"rpm", "R"}},
        {info({}, "https://x/P.DEB?sig=1"), debian, PackageChoice{"deb", "https://x/P.DEB?sig=1"}},
        {info({{"zip", "Z"}}, "https://x/p.RPM"), debian, PackageChoice{"rpm", "https://x/p.RPM"}},
        {info({}, "https://x/pelunox.zip"), debian, PackageChoice{"zip", "https://x/pelunox.zip"}},
        {info({}, "https://x/download"), debian, PackageChoice{"bin", "https://x/download"}},
        {info({}, {}), debian, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(pick_linux_asset(cases[i].info, cases[i].probe), cases[i].want) << i;
}

TEST(Versions, TuplesAndTheAlreadyAppliedRule)
{
    std::vector<std::pair<std::string, VersionTuple>> tuples = {
        {"1.4.0", {1, 4, 0}}, {"1.4.0-beta.1", {1, 4, 0}}, {"r1.2.3", {0, 2, 3}}, {"2", {2, 0, 0}},
        {"1.2.3.4", {1, 2, 3}}, {"1.x.3", {1, 0, 3}}, {"1.10rc2.3", {1, 0, 3}}, {"+7.1", {7, 1, 0}},
        {"99999999999999999999.1", {0, 1, 0}}, {"", {0, 0, 0}},
    };
    for (const auto& [text, want] : tuples)
        EXPECT_EQ(parse_version_tuple(text), want) << text;
    struct Case {
        std::string running;
        std::optional<std::string> offered;
        bool applied;
    };
    for (const auto& c : std::vector<Case>{{"1.4.0-beta.1", "1.4.0", true},
                                           {"1.4.0", "1.3.9", true},
                                           {"1.4.0", "1.4.1", false},
                                           {"1.4.0", "2.0", false},
                                           {"1.4.0", std::nullopt, false}}) {
        App app;
        app.version = c.running;
        UpdateInfo info;
        info.version = c.offered;
        EXPECT_EQ(update_already_applied(app, info), c.applied) << c.running << " vs " << c.offered.value_or("none");
    }
}

TEST(UpdateUrls, ExtensionsAndTheDownloadPage)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> exts = {
        {"https://x/Setup_1.4.0_x64.EXE?sig=1", "exe"}, {"https://x/pkg.tar.gz", "gz"},
        {"https://x/download", std::nullopt},          {"https://x/dir/", std::nullopt},
        {"https://x/name.", ""},                        {"https://x/a.deb#frag", "deb#frag"},
    };
    for (const auto& [url, want] : exts)
        EXPECT_EQ(ext_from_url(url), want) << url;
    test::ScopedEnv site("PELUNOX_MAKER_SITE_URL", "https://site.example/");
    EXPECT_EQ(download_url(""), "https://site.example/en/download/");
    EXPECT_EQ(download_url("fa"), "https://site.example/fa/download/");
}

}  // namespace
}  // namespace pelunox::updater
