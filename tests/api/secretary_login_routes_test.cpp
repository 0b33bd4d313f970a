// The Secretary's sign-in endpoints over a real socket against a real
// application state: connecting a public app (on Debian's chromium, the
// app's page served on 127.0.0.1), cancelling a sign-in, checking and
// signing out an app, and healing a network session. Each case shows the
// app's record before and after and the events the request gave.

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "chat/runtime.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/session_store.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::api::secretary_routes {
namespace {

namespace fs = std::filesystem;
using secretary::WebApp;
using test::HttpResult;

constexpr std::string_view kDash = "\xE2\x80\x94";

struct Event {
    std::string target, type;
    Json data;
};

struct LoginRoutes : ::testing::Test {
    test::RoutedApi api;
    LoopThread loop;
    std::shared_ptr<app::AppState> app = api.app;

    LoginRoutes()
    {
        app->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            if (target == "__global" || type.starts_with("secretary.") || type.starts_with("session.")) {
                std::lock_guard lock(events_mu);
                events.push_back({std::string(target), std::string(type), data});
            }
        });
    }
    ~LoginRoutes() override { loop.run(app->secretary->shutdown_for_reset()); }

    void SetUp() override
    {
        secretary::SecretaryConfig config = app->secretary->load_for("default");
        config.enabled = true;
        ASSERT_TRUE(app->secretary->save_for("default", config));
    }

    void put(const WebApp& a) { ASSERT_TRUE(app->secretary->save_webapp_for("default", a)); }
    WebApp stored(const std::string& id) { return app->secretary->webapp_for("default", id).value_or(WebApp{}); }

    HttpResult post(const std::string& target, const std::string& body = {}) { return api.call("POST", target, body); }

    // The event types recorded since the last call, global ones once.
    std::vector<std::string> take_events()
    {
        std::lock_guard lock(events_mu);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.target != "__global")
                out.push_back(e.type);
        events.clear();
        return out;
    }

    bool channel_exists(const std::string& id) { return app->connectors->channels().lock()->get(id).has_value(); }

    std::mutex events_mu;
    std::vector<Event> events;
};

WebApp web_app(const std::string& id, const std::string& status, const std::string& auth = "protected")
{
    WebApp a = WebApp::make(id, "The " + id, "https://" + id + ".example", auth, "user");
    a.status = status;
    a.updated_at = "2020-01-01T00:00:00Z";
    return a;
}

// ---- without a browser ----

TEST_F(LoginRoutes, AppOfAnotherCompanyIsNotFound)
{
    const std::string acme = app->companies().lock()->create("Acme")->id;
    ASSERT_TRUE(app->secretary->save_webapp_for(acme, web_app("crm", "connected", "public")));
    for (const std::string target : {"/api/secretary/apps/crm/connect", "/api/secretary/apps/crm/heal-session",
                                     "/api/secretary/login/crm/cancel", "/api/secretary/check/crm",
                                     "/api/secretary/logout/crm"}) {
        SCOPED_TRACE(target);
        HttpResult r = post(target);
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(Json::parse(r.body)["error"],
                  fmt::format("unknown web app 'crm' in this company {} add it first", kDash));
    }
    EXPECT_EQ(app->secretary->webapp_for(acme, "crm")->status, "connected");
    EXPECT_TRUE(take_events().empty());
}

TEST_F(LoginRoutes, CancelEndsTheSignIn)
{
    // The agent's sign-in chat of "crm", waiting for a verification code.
    auto session = app->sessions().lock()->create_session("crm \xE2\x80\x94 login", "builtin-secretary", "/tmp");
    ASSERT_TRUE(session);
    const std::string sid = session->id;
    ASSERT_TRUE(app->sessions().lock()->set_state(sid, models::SessionState::Working));
    app->login_agent_sessions->lock()->emplace(sid, "crm");
    chat::CancelFlag flag = api.state.cancel_flags->start(sid);

    struct Case {
        const char* name;
        WebApp before;
        std::string body;
        std::string error;  // after
        std::vector<std::string> events;
    };
    const std::string cancelled = "the login was cancelled.";
    const Case cases[] = {
        {"signing in, with its session", web_app("crm", "awaiting_code"), "", cancelled,
         {"session.idle", "secretary.updated"}},
        {"signing in, session already gone", web_app("shop", "logging_in"), R"({"force": true})", cancelled,
         {"secretary.updated"}},
        {"connected: signed out", web_app("mail", "connected"), R"({"language": "fa"})", "\xD9\x88\xD8\xB1\xD9\x88\xD8\xAF \xD9\x84\xD8\xBA\xD9\x88 \xD8\xB4\xD8\xAF.",
         {"secretary.updated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        auto claim = secretary::login::begin_verify(app->secretary, "default", c.before.id);
        ASSERT_TRUE(claim);
        HttpResult r = post("/api/secretary/login/" + c.before.id + "/cancel", c.body);
        ASSERT_EQ(r.status, 200u) << r.body;
        Json answer = Json::parse(r.body);
        EXPECT_EQ(answer.begin().key(), "ok");
        ASSERT_TRUE(answer["secretary"]["apps"].is_array());
        const WebApp after = stored(c.before.id);
        EXPECT_EQ(after.status, "none");
        EXPECT_EQ(after.error, c.error);
        EXPECT_NE(after.updated_at, c.before.updated_at);
        EXPECT_EQ(take_events(), c.events);
        // The claim is free for the next sign-in.
        EXPECT_TRUE(secretary::login::begin_verify(app->secretary, "default", c.before.id));
    }
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(app->sessions().lock()->get_session(sid)->state, models::SessionState::Idle);
}

TEST_F(LoginRoutes, LogoutRemovesTheChannelOnly)
{
    WebApp crm = web_app("crm", "connected");
    crm.channel_id = "secretary-crm";
    crm.error = "old";
    crm.pairing_code = "123456";
    crm.pairing_expires = 4000000000;
    put(crm);
    ASSERT_TRUE(secretary::channels_api::create_channel(*app->connectors, "default", crm));
    put(web_app("shop", "none"));

    for (const std::string id : {"crm", "shop"}) {
        SCOPED_TRACE(id);
        const WebApp before = stored(id);
        HttpResult r = post("/api/secretary/logout/" + id);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"status", "none"}}));
        WebApp after = stored(id);
        EXPECT_EQ(after.status, "none");
        EXPECT_EQ(after.channel_id, "");
        EXPECT_EQ(after.error, "");
        EXPECT_NE(after.updated_at, before.updated_at);
        // Everything else stays: the app can be signed in again.
        after.status = before.status;
        after.channel_id = before.channel_id;
        after.error = before.error;
        after.updated_at = before.updated_at;
        EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(channel_exists("secretary-crm"));
    EXPECT_TRUE(take_events().empty());
}

TEST_F(LoginRoutes, CheckLeavesAnAppThatIsNotConnected)
{
    for (const std::string status : {"disconnected", "none", "error", "logging_in", "awaiting_code"}) {
        SCOPED_TRACE(status);
        put(web_app("crm", status));
        HttpResult r = post("/api/secretary/check/crm");
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"status", status}}));
        EXPECT_EQ(stored("crm"), app->secretary->webapp_for("default", "crm").value());
        EXPECT_EQ(stored("crm").updated_at, "2020-01-01T00:00:00Z");
    }
    EXPECT_TRUE(app->secretary->browsers().keys().empty());
}

TEST_F(LoginRoutes, HealNeedsANetworkSkill)
{
    put(web_app("crm", "disconnected"));
    HttpResult r = post("/api/secretary/apps/crm/heal-session");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Json::parse(r.body),
              (Json{{"ok", false}, {"error", "webapp 'crm' has no network-level skill installed"}}));
    EXPECT_EQ(stored("crm").status, "disconnected");
}

TEST_F(LoginRoutes, ConnectRefusals)
{
    put(web_app("crm", "none"));          // needs a sign-in
    put(web_app("site", "none", "public"));
    auto running = secretary::login::begin_verify(app->secretary, "default", "site");
    ASSERT_TRUE(running);

    struct Case {
        const char* name;
        std::string target, body;
        unsigned status;
        std::string error;
    };
    const Case cases[] = {
        {"protected app", "/api/secretary/apps/crm/connect", "", 400,
         fmt::format("'The crm' needs a sign-in {} log it in instead of connecting it directly", kDash)},
        {"a sign-in runs", "/api/secretary/apps/site/connect", R"({"language": "fa"})", 400,
         fmt::format("a login/verify flow is already running for this app {} wait for it to finish or press Stop.",
                     kDash)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = post(c.target, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", c.error}}));
    }
    // Nothing was connected, opened or announced.
    EXPECT_EQ(stored("crm").status, "none");
    EXPECT_EQ(stored("site").status, "none");
    EXPECT_FALSE(channel_exists("secretary-crm"));
    EXPECT_TRUE(app->secretary->browsers().keys().empty());
    EXPECT_TRUE(take_events().empty());
    // A body that is not JSON is refused before anything else.
    HttpResult garbage = api.call("POST", "/api/secretary/apps/crm/connect", "x",
                                  {{"Content-Type", "text/plain"}});
    EXPECT_EQ(garbage.status, 415u);
}

// ---- on chromium ----

struct LoginRoutesChromium : LoginRoutes {
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        LoginRoutes::SetUp();
        browser_automation::browser::BrowserProfileConfig launch;
        launch.launch_timeout_secs = 60;
        if (::getuid() == 0)
            launch.extra_args.push_back("--no-sandbox");
        secretary::pool::set_launch_options(launch);
        site.on_request([](const test::Received& req) {
            if (req.target.starts_with("/login"))
                return test::Reply::text(200,
                                         "<title>Sign in</title><form><input name=user>"
                                         "<input type=password name=pass><button>Sign in</button></form>",
                                         "text/html; charset=utf-8");
            return test::Reply::text(200, "<title>Board</title><p>Open tickets: 3</p>", "text/html; charset=utf-8");
        });
    }
    void TearDown() override { secretary::pool::set_launch_options({}); }

    WebApp site_app(const std::string& id, const std::string& status, const std::string& auth,
                    const std::string& path = "/board")
    {
        WebApp a = web_app(id, status, auth);
        a.url = site.url(path);
        return a;
    }

    test::ScriptedServer site;
};

TEST_F(LoginRoutesChromium, ConnectOfAPublicApp)
{
    WebApp board = site_app("board", "none", "public");
    board.error = "an old failure";
    board.pairing_code = "654321";
    put(board);

    HttpResult r = post("/api/secretary/apps/board/connect");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body).dump(),
              R"({"ok":true,"status":"connected","session_id":null,"workspace_id":null})");

    WebApp after = stored("board");
    EXPECT_EQ(after.status, "connected");
    EXPECT_EQ(after.channel_id, "secretary-board");
    EXPECT_EQ(after.error, "");
    EXPECT_NE(after.updated_at, board.updated_at);
    EXPECT_EQ(after.pairing_code, "654321");
    auto channel = app->connectors->channels().lock()->get("secretary-board");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->connector, "secretary-webapp");
    // The headless browser it opened is the watcher's: nothing relaunched.
    EXPECT_TRUE(app->secretary->browsers().is_headless("board"));
    EXPECT_TRUE(app->secretary->daemons().lock()->contains("secretary-board"));
    // Its claim is released.
    EXPECT_TRUE(secretary::login::begin_verify(app->secretary, "default", "board"));
}

TEST_F(LoginRoutesChromium, FinishConnectHandsTheBrowserOver)
{
    WebApp crm = site_app("crm", "logging_in", "protected");
    put(crm);
    // The browser the app was signed in with, not the watcher's.
    auto signed_in = loop.run(secretary::pool::acquire_browser(*app, "default", "crm", secretary::WebAppSpec::from(crm)));
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    ASSERT_FALSE(app->secretary->browsers().is_headless("crm"));

    // Meanwhile another task learns an action: the connection keeps it.
    ASSERT_TRUE(app->secretary->update_webapp("default", "crm", [](WebApp& a) {
        a.actions.push_back({.name = "message_manager"});
    }));
    auto session = loop.run(secretary::login::finish_connect(std::nullopt, app, "Default", crm));
    EXPECT_FALSE(session);

    WebApp after = stored("crm");
    EXPECT_EQ(after.status, "connected");
    EXPECT_EQ(after.channel_id, "secretary-crm");
    ASSERT_EQ(after.actions.size(), 1u);
    EXPECT_TRUE(channel_exists("secretary-crm"));
    auto pooled = app->secretary->browsers().get("crm");
    ASSERT_TRUE(pooled);
    EXPECT_NE(pooled, *signed_in);
    EXPECT_TRUE(app->secretary->browsers().is_headless("crm"));
    EXPECT_TRUE(app->secretary->daemons().lock()->contains("secretary-crm"));
}

TEST_F(LoginRoutesChromium, CheckOfConnectedApps)
{
    struct Case {
        const char* name;
        WebApp before;
        std::string verdict;
    };
    const Case cases[] = {
        {"public app whose page answers", site_app("board", "connected", "public"), "connected"},
        {"signed-in app showing its sign-in form", site_app("crm", "connected", "protected", "/login"),
         "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        HttpResult r = post("/api/secretary/check/" + c.before.id);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"status", c.verdict}}));
        const WebApp after = stored(c.before.id);
        EXPECT_EQ(after.status, c.verdict);
        EXPECT_NE(after.updated_at, c.before.updated_at);
        EXPECT_TRUE(app->secretary->browsers().get(c.before.id));
    }
    EXPECT_TRUE(take_events().empty());
}

TEST_F(LoginRoutesChromium, CheckWithoutABrowser)
{
    browser_automation::browser::BrowserProfileConfig broken;
    broken.executable_path = "/nonexistent/chromium";
    secretary::pool::set_launch_options(broken);
    put(site_app("board", "connected", "public"));
    HttpResult r = post("/api/secretary/check/board");
    EXPECT_EQ(r.status, 400u);
    EXPECT_TRUE(Json::parse(r.body)["error"].get<std::string>().starts_with("cannot start the The board browser"))
        << r.body;
    EXPECT_EQ(stored("board").status, "connected");
    EXPECT_EQ(stored("board").updated_at, "2020-01-01T00:00:00Z");
}

}  // namespace
}  // namespace pelunox::api::secretary_routes
