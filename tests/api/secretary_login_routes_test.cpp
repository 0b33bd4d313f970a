// The Secretary's sign-in endpoints over a real socket against a real
// application state: connecting a public app (on Debian's chromium, the
// app's page served on 127.0.0.1), cancelling a sign-in, checking and
// signing out an app, and healing a network session. Each case shows the
// app's record before and after and the events the request gave.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "chat/runtime.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::api::secretary_routes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
    ~LoginRoutes() override { loop.run(secretary::manager_of(*app)->shutdown_for_reset()); }

    void SetUp() override
    {
        secretary::SecretaryConfig config = secretary::manager_of(*app)->load_for("default");
        config.enabled = true;
        ASSERT_TRUE(secretary::manager_of(*app)->save_for("default", config));
    }

    void put(const WebApp& a) { ASSERT_TRUE(secretary::manager_of(*app)->save_webapp_for("default", a)); }
    WebApp stored(const std::string& id) { return secretary::manager_of(*app)->webapp_for("default", id).value_or(WebApp{}); }

    HttpResult post(const std::string& target, const std::string& body = {}) { return api.call("POST", target, body); }

    // The event types recorded since the last call, each once: a targeted
    // event of a global type is recorded again on the global channel.
    std::vector<std::string> take_events()
    {
        std::lock_guard lock(events_mu);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.target == events::kGlobalTarget || !events::is_global_type(e.type))
                out.push_back(e.type);
        events.clear();
        return out;
    }

    bool channel_exists(const std::string& id) { return app->connectors->channels().lock()->get(id).has_value(); }

    bool claim_free(const std::string& id) { return secretary::login::begin_verify(secretary::manager_of(*app), "default", id).has_value(); }

    std::mutex events_mu;
    std::vector<Event> events;
};

WebApp signin_app(const std::string& id, const std::string& status, const std::string& auth = "protected")
{
    WebApp a = WebApp::make(id, "The " + id, "https://" + id + ".example", auth, "user");
    a.status = status;
    // Learned already: a connection here starts no learning run.
    a.pipeline = "ready";
    a.updated_at = "2020-01-01T00:00:00Z";
    return a;
}

// ---- without a browser ----

TEST_F(LoginRoutes, AppOfAnotherCompanyIsNotFound)
{
    const std::string acme = app->companies().lock()->create("Acme")->id;
    ASSERT_TRUE(secretary::manager_of(*app)->save_webapp_for(acme, signin_app("crm", "connected", "public")));
    for (const std::string target :
         {"/api/secretary/apps/crm/connect", "/api/secretary/apps/crm/heal-session", "/api/secretary/login/crm",
          "/api/secretary/login/crm/restart", "/api/secretary/login/crm/code", "/api/secretary/login/crm/confirm",
          "/api/secretary/login/crm/cancel", "/api/secretary/check/crm", "/api/secretary/logout/crm"}) {
        SCOPED_TRACE(target);
        HttpResult r = post(target, target.ends_with("/code") ? R"({"code": "123456"})" : "");
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(Json::parse(r.body)["error"],
                  fmt::format("unknown web app 'crm' in this company {} add it first", kDash));
    }
    EXPECT_EQ(secretary::manager_of(*app)->webapp_for(acme, "crm")->status, "connected");
    EXPECT_TRUE(take_events().empty());
}

TEST_F(LoginRoutes, CancelEndsTheSignIn)
{
    // The agent's sign-in chat of "crm", waiting for a verification code.
    auto session = app->sessions().lock()->create_session("crm \xE2\x80\x94 login", "builtin-secretary", "/tmp");
    ASSERT_TRUE(session);
    const std::string sid = session->id;
    ASSERT_TRUE(app->sessions().lock()->set_state(sid, models::SessionState::Working));
    secretary::state_of(*app).login_agent_sessions->lock()->emplace(sid, "crm");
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
        {"signing in, with its session",
         signin_app("crm", "awaiting_code"),
         "",
         cancelled,
         {"session.idle", "secretary.updated"}},
        {"signing in, session already gone",
         signin_app("shop", "logging_in"),
         R"({"force": true})",
         cancelled,
         {"secretary.updated"}},
        {"connected: signed out",
         signin_app("mail", "connected"),
         R"({"language": "fa"})",
         "\xD9\x88\xD8\xB1\xD9\x88\xD8\xAF \xD9\x84\xD8\xBA\xD9\x88 \xD8\xB4\xD8\xAF.",
         {"secretary.updated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        auto claim = secretary::login::begin_verify(secretary::manager_of(*app), "default", c.before.id);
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
        EXPECT_TRUE(secretary::login::begin_verify(secretary::manager_of(*app), "default", c.before.id));
    }
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(app->sessions().lock()->get_session(sid)->state, models::SessionState::Idle);
}

TEST_F(LoginRoutes, LogoutRemovesTheChannelOnly)
{
    WebApp crm = signin_app("crm", "connected");
    crm.channel_id = "secretary-crm";
    crm.error = "old";
    crm.pairing_code = "123456";
    crm.pairing_expires = 4000000000;
    put(crm);
    ASSERT_TRUE(secretary::channels_api::create_channel(*app->connectors, "default", crm));
    put(signin_app("shop", "none"));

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
        put(signin_app("crm", status));
        HttpResult r = post("/api/secretary/check/crm");
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"status", status}}));
        EXPECT_EQ(stored("crm"), secretary::manager_of(*app)->webapp_for("default", "crm").value());
        EXPECT_EQ(stored("crm").updated_at, "2020-01-01T00:00:00Z");
    }
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().keys().empty());
}

TEST_F(LoginRoutes, FinishConnectDoesNotBringBackARemovedApp)
{
    WebApp gone = signin_app("gone", "logging_in");
    auto session = loop.run(secretary::login::finish_connect("en", api.state, "default", gone));
    EXPECT_FALSE(session);
    EXPECT_FALSE(secretary::manager_of(*app)->webapp_for("default", "gone"));
    EXPECT_FALSE(channel_exists("secretary-gone"));
    EXPECT_FALSE(secretary::manager_of(*app)->daemons().lock()->contains("secretary-gone"));
}

TEST_F(LoginRoutes, HealNeedsANetworkSkill)
{
    put(signin_app("crm", "disconnected"));
    HttpResult r = post("/api/secretary/apps/crm/heal-session");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Json::parse(r.body),
              (Json{{"ok", false}, {"error", "webapp 'crm' has no network-level skill installed"}}));
    EXPECT_EQ(stored("crm").status, "disconnected");
}

TEST_F(LoginRoutes, ConnectRefusals)
{
    put(signin_app("crm", "none"));  // needs a sign-in
    put(signin_app("site", "none", "public"));
    auto running = secretary::login::begin_verify(secretary::manager_of(*app), "default", "site");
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
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().keys().empty());
    EXPECT_TRUE(take_events().empty());
    // A body that is not JSON is refused before anything else.
    HttpResult garbage = api.call("POST", "/api/secretary/apps/crm/connect", "x",
                                  {{"Content-Type", "text/plain"}});
    EXPECT_EQ(garbage.status, 415u);
}

// A visible window needs a display: without one the hand sign-in fails at
// once, and the app says so instead of staying "logging_in".
struct WithoutDisplay : LoginRoutes {
    WithoutDisplay()
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (const char* v = std::getenv(name)) {
                saved.emplace_back(name, v);
                ::unsetenv(name);
            }
    }
    ~WithoutDisplay() override
    {
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(WithoutDisplay, HandSignInFailsAtOnce)
{
    const std::string window = fmt::format(
        "opening the The crm login window timed out (75s). The manager may have no graphical display, or a previous "
        "browser is stuck {} try Start over, then log in again.",
        kDash);
    const fs::path profile = secretary::manager_of(*app)->profile_dir_for("default", "crm").value();
    for (const std::string route : {"login", "restart"}) {
        SCOPED_TRACE(route);
        put(signin_app("crm", "connected"));
        fs::create_directories(profile);
        std::ofstream(profile / "Cookies") << "session";
        auto stale = secretary::login::begin_verify(secretary::manager_of(*app), "default", "crm");
        if (route == "login")
            stale.reset();  // a restart frees a claim left behind; a login waits for it

        HttpResult r = post(route == "login" ? "/api/secretary/login/crm" : "/api/secretary/login/crm/restart");
        EXPECT_EQ(r.status, 400u);
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", window}}));
        EXPECT_EQ(stored("crm").status, "error");
        EXPECT_EQ(stored("crm").error, window);
        // Only a restart starts from a clean profile.
        EXPECT_EQ(fs::exists(profile / "Cookies"), route == "login");
        EXPECT_TRUE(claim_free("crm"));
    }
}

// A sign-in that needs what this installation lacks is refused when it is
// asked for, with the reason, instead of answering "logging_in" and failing
// later in the app's status. The model is ready, so only these checks stand
// between the request and a sign-in agent.
TEST_F(WithoutDisplay, ASignInThatCannotWorkHereIsRefusedAtOnce)
{
    test::ScriptedServer model;
    model.on_request([](const test::Received&) { return test::plain_answer("ok"); });
    {
        auto store = app->providers().lock();
        auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
    }
    *app->surface.lock() = models::Surface::web;
    const std::string no_display =
        "The crm cannot be signed in on this installation: its sign-in runs in a visible browser window, and this "
        "manager has no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const std::string no_number = fmt::format(
        "The crm uses OTP login, but the Secretary mobile number is not set {} save it in Settings \xE2\x86\x92 "
        "Secretary first",
        kDash);
    struct Case {
        const char* name;
        std::string login_mode, route, display;
        std::string error;
    };
    const Case cases[] = {
        {"agent sign-in, no display", "user", "login", "", no_display},
        {"restart, no display", "user", "login/crm/restart", "", no_display},
        {"OTP, no display", "otp", "login", "", no_display},
        {"OTP without the Secretary's number", "otp", "login", ":0", no_number},
        {"restart, OTP without the number", "otp", "login/crm/restart", ":0", no_number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.display.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", c.display.c_str(), 1);
        WebApp crm = signin_app("crm", "none");
        crm.login_mode = c.login_mode;
        put(crm);
        const std::string target = c.route == "login" ? "/api/secretary/login/crm" : "/api/secretary/" + c.route;
        HttpResult r = post(target, R"({"language": "en"})");
        EXPECT_EQ(r.status, 400u);
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", c.error}}));
        // Nothing started: no status, no sign-in chat, no claim, no model call.
        EXPECT_EQ(stored("crm").status, "none");
        EXPECT_EQ(stored("crm").error, "");
        EXPECT_TRUE(secretary::state_of(*app).login_agent_sessions->lock()->empty());
        EXPECT_TRUE(claim_free("crm"));
        EXPECT_EQ(model.request_count(), 0u);
    }
}

TEST_F(LoginRoutes, SignInOnTheWebFrontEndGoesThroughTheAgent)
{
    // A display is named (none is opened: the pre-flight comes first).
    const char* had = std::getenv("DISPLAY");
    const std::string kept = had ? had : "";
    if (!had)
        ::setenv("DISPLAY", ":0", 1);
    struct Restore {
        bool had;
        ~Restore()
        {
            if (!had)
                ::unsetenv("DISPLAY");
        }
    } restore{had != nullptr};
    *app->surface.lock() = models::Surface::web;
    put(signin_app("crm", "none"));  // login mode "user", but no window to show
    // No model is set up: the agent's pre-flight refuses before anything changes.
    HttpResult r = post("/api/secretary/login/crm");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Json::parse(r.body)["error"], "no model is configured for the secretary: add a provider with a model first");
    EXPECT_EQ(stored("crm").status, "none");
    EXPECT_TRUE(claim_free("crm"));
}

TEST_F(LoginRoutes, CodeRefusals)
{
    put(signin_app("crm", "logging_in"));
    put(signin_app("shop", "logging_in"));
    auto running = secretary::login::begin_verify(secretary::manager_of(*app), "default", "shop");
    ASSERT_TRUE(running);
    struct Case {
        const char* name;
        std::string target, body;
        unsigned status;
        std::string answer;  // its start
    };
    const Case cases[] = {
        {"no browser of the app", "/api/secretary/login/crm/code", R"({"code": "123456"})", 400,
         R"({"ok":false,"error":"no browser session for 'crm'"})"},
        {"a flow holds the app", "/api/secretary/login/shop/code", R"({"code": "123456"})", 400,
         R"({"ok":false,"error":"a login/verify flow is already running)"},
        {"no code", "/api/secretary/login/crm/code", R"({"language": "en"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `code`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = post(c.target, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body.starts_with(c.answer)) << r.body;
    }
    EXPECT_EQ(stored("crm").status, "logging_in");
    EXPECT_EQ(stored("shop").status, "logging_in");
    EXPECT_TRUE(claim_free("crm"));
}

// ---- on chromium ----

// A code step that signs in with 918273: the chat list replaces it.
constexpr const char* kCodePage = R"(<!doctype html><meta charset="utf-8"><title>Chatter</title>
<h1>Enter the code we sent you</h1>
<form onsubmit="event.preventDefault(); if (this.otp.value === '918273') document.body.innerHTML = chats.innerHTML">
<input name="otp" placeholder="Code" maxlength="6" autocomplete="one-time-code"><button>Verify</button></form>
<template id="chats"><ul><li class="chat-item">Sara: see you at five</li><li class="chat-item">Office: the report
is ready</li><li class="chat-item">Mum: call me back</li><li class="chat-item">Ali: thanks!</li></ul>
<div class="composer" contenteditable="true" style="min-height:24px"></div></template>)";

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
        secretary::manager_of(*app)->set_browser_launch_options(launch);
        site.on_request([](const test::Received& req) {
            if (req.target.starts_with("/code"))
                return test::Reply::text(200, kCodePage, "text/html; charset=utf-8");
            if (req.target.starts_with("/login"))
                return test::Reply::text(200,
                                         "<title>Sign in</title><form><input name=user>"
                                         "<input type=password name=pass><button>Sign in</button></form>",
                                         "text/html; charset=utf-8");
            return test::Reply::text(200, "<title>Board</title><p>Open tickets: 3</p>", "text/html; charset=utf-8");
        });
    }

    WebApp site_app(const std::string& id, const std::string& status, const std::string& auth,
                    const std::string& path = "/board")
    {
        WebApp a = signin_app(id, status, auth);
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
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().is_headless("board"));
    EXPECT_TRUE(secretary::manager_of(*app)->daemons().lock()->contains("secretary-board"));
    // Its claim is released.
    EXPECT_TRUE(secretary::login::begin_verify(secretary::manager_of(*app), "default", "board"));
}

TEST_F(LoginRoutesChromium, FinishConnectHandsTheBrowserOver)
{
    WebApp crm = site_app("crm", "logging_in", "protected");
    put(crm);
    // The browser the app was signed in with, not the watcher's.
    auto signed_in =
        loop.run(secretary::pool::acquire_browser(*app, "default", "crm", secretary::WebAppProfile::from(crm)));
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    // A sign-in window is a pooled browser without the headless mark (a
    // real window needs a display; the mark is what the hand-over reads).
    secretary::manager_of(*app)->browsers().unmark_headless("crm");

    // Meanwhile another task learns an action: the connection keeps it.
    ASSERT_TRUE(secretary::manager_of(*app)->update_webapp("default", "crm", [](WebApp& a) {
        a.actions.push_back({.name = "message_manager"});
    }));
    auto session = loop.run(secretary::login::finish_connect(std::nullopt, api.state, " default ", crm));
    EXPECT_FALSE(session);

    WebApp after = stored("crm");
    EXPECT_EQ(after.status, "connected");
    EXPECT_EQ(after.channel_id, "secretary-crm");
    ASSERT_EQ(after.actions.size(), 1u);
    EXPECT_TRUE(channel_exists("secretary-crm"));
    auto pooled = secretary::manager_of(*app)->browsers().get("crm");
    ASSERT_TRUE(pooled);
    EXPECT_NE(pooled, *signed_in);
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().is_headless("crm"));
    EXPECT_TRUE(secretary::manager_of(*app)->daemons().lock()->contains("secretary-crm"));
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
        EXPECT_TRUE(secretary::manager_of(*app)->browsers().get(c.before.id));
    }
    EXPECT_TRUE(take_events().empty());
}

TEST_F(LoginRoutesChromium, CheckWithoutABrowser)
{
    browser_automation::browser::BrowserProfileConfig broken;
    // A program that ends at once stands for a browser that cannot start (a
    // missing one would be replaced by the one the search finds).
    broken.executable_path = "/bin/false";
    broken.launch_timeout_secs = 20;
    secretary::manager_of(*app)->set_browser_launch_options(broken);
    put(site_app("board", "connected", "public"));
    HttpResult r = post("/api/secretary/check/board");
    EXPECT_EQ(r.status, 400u);
    EXPECT_TRUE(Json::parse(r.body)["error"].get<std::string>().starts_with("cannot start the The board browser"))
        << r.body;
    EXPECT_EQ(stored("board").status, "connected");
    EXPECT_EQ(stored("board").updated_at, "2020-01-01T00:00:00Z");
}

TEST_F(LoginRoutesChromium, LoginOfAPublicAppConnectsIt)
{
    put(site_app("board", "none", "public"));
    HttpResult r = post("/api/secretary/login/board", R"({"language": "de"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body).dump(),
              R"({"status":"connected","session_id":null,"workspace_id":null,"ok":true})");
    EXPECT_EQ(stored("board").status, "connected");
    EXPECT_TRUE(secretary::manager_of(*app)->daemons().lock()->contains("secretary-board"));
}

struct CodeEntry : LoginRoutesChromium {
    void SetUp() override
    {
        LoginRoutesChromium::SetUp();
        if (IsSkipped())
            return;
        {
            auto store = app->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        }
        model.on_request([](const test::Received&) {
            return test::plain_answer(R"({"signedIn": true, "evidence": "the chat list"})");
        });
        put(site_app("chat", "logging_in", "protected", "/code"));
        // The sign-in window showing the code step (a window needs a
        // display; the missing headless mark is what makes it one here).
        auto window = loop.run(
            secretary::pool::acquire_browser(*app, "default", "chat", secretary::WebAppProfile::from(stored("chat"))));
        ASSERT_TRUE(window) << window.error().message();
        ASSERT_TRUE(loop.run((*window)->navigate(site.url("/code"), false)));
        secretary::manager_of(*app)->browsers().unmark_headless("chat");
        signed_in_window = *window;
    }
    test::ScriptedServer model;
    std::shared_ptr<secretary::pool::CdpBackend> signed_in_window;
};

TEST_F(CodeEntry, TheRightCodeConnects)
{
    // Only the digits reach the page.
    HttpResult r = post("/api/secretary/login/chat/code", R"({"code": "Code: 918-273"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body).dump(),
              R"({"ok":true,"status":"connected","session_id":null,"workspace_id":null})");
    const WebApp after = stored("chat");
    EXPECT_EQ(after.status, "connected");
    EXPECT_EQ(after.channel_id, "secretary-chat");
    EXPECT_TRUE(channel_exists("secretary-chat"));
    // The window was handed over to the watcher's headless browser.
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().is_headless("chat"));
    EXPECT_NE(secretary::manager_of(*app)->browsers().get("chat"), signed_in_window);
    EXPECT_TRUE(secretary::manager_of(*app)->daemons().lock()->contains("secretary-chat"));
    EXPECT_TRUE(claim_free("chat"));
}

TEST_F(CodeEntry, CancelEndsAWaitingCodeEntry)
{
    auto entry = std::async(std::launch::async,
                            [&] { return post("/api/secretary/login/chat/code", R"({"code": "111111"})"); });
    // The entry holds the app's claim while it waits for the sign-in.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (secretary::manager_of(*app)->verifying().lock()->empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(post("/api/secretary/login/chat/cancel").status, 200u);

    HttpResult r = entry.get();
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", "the login was cancelled."}}));
    // The cancel's outcome stands: the entry wrote nothing after it.
    EXPECT_EQ(stored("chat").status, "none");
    EXPECT_EQ(stored("chat").error, "the login was cancelled.");
}

TEST_F(CodeEntry, AWrongCodeIsNotConfirmed)
{
    // The 25 probes that never see a session, 40 ms apart instead of 1 s.
    secretary::state_of(*app).login_timings.code_confirm_pause = 40ms;
    HttpResult r = post("/api/secretary/login/chat/code", R"({"code": "111111"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body).dump(), R"({"ok":true,"status":"error","session_id":null,"workspace_id":null})");
    const WebApp after = stored("chat");
    EXPECT_EQ(after.status, "error");
    EXPECT_EQ(after.error, fmt::format("code submitted (\"filled-single\") but the login was not confirmed {} check "
                                       "the browser window (wrong code / captcha?)",
                                       kDash));
    EXPECT_FALSE(channel_exists("secretary-chat"));
    // The page shows its code box: the judge was never asked.
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_TRUE(claim_free("chat"));
}

TEST_F(LoginRoutesChromium, ConfirmOfAPageStillSignedOut)
{
    put(site_app("crm", "logging_in", "protected", "/login"));
    auto window = loop.run(
        secretary::pool::acquire_browser(*app, "default", "crm", secretary::WebAppProfile::from(stored("crm"))));
    ASSERT_TRUE(window) << window.error().message();
    HttpResult r = post("/api/secretary/login/crm/confirm");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(Json::parse(r.body).dump(), R"({"ok":true,"status":"logging_in","session_id":null,"workspace_id":null})");
    EXPECT_EQ(stored("crm").status, "logging_in");
    EXPECT_EQ(stored("crm").error,
              fmt::format("the app is not signed in {} complete the login in the browser window, then press Verify "
                          "login again.",
                          kDash));
}

// Network apps: skills "webapp-<id>" whose endpoints run on the script
// engine; the signed-in page holds the session token the skill reads.
struct NetworkApps : LoginRoutesChromium {
    void SetUp() override
    {
        LoginRoutesChromium::SetUp();
        if (IsSkipped())
            return;
        secretary::network_skill::sessions(*app).set_pauses({50ms, 200ms});
        // {"sub": "501"} as an unsigned session token.
        site.on_request([](const test::Received&) {
            return test::Reply::text(200,
                                     "<title>Chat</title><script>localStorage.setItem('tok', "
                                     "'eyJhbGciOiJub25lIn0.eyJzdWIiOiI1MDEifQ.sig');</script>",
                                     "text/html; charset=utf-8");
        });
        skill("chat", "return {ok: true};");
        skill("gone", "return {ok: false, error: 'signed out'};");
        app->skills.reload();
    }
    void TearDown() override
    {
        secretary::network_skill::stop_all_sessions(*app);
        LoginRoutesChromium::TearDown();
    }
    void skill(const std::string& id, const std::string& self)
    {
        const fs::path dir = app->skills.dir() / ("webapp-" + id);
        test::write_text(dir / "SKILL.md", "---\nname: webapp-" + id + "\n---\n");
        test::write_text(dir / "adapters" / "session.js", "return {ok: true, token: localStorage.getItem('tok')};");
        test::write_text(dir / "server" / "endpoints" / "self.js", self);
        test::write_text(dir / "server" / "endpoints" / "connect.js", "return {error: 'no peer here'};");
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", id}, {"home", site.url("/" + id)}}},
                        {"identity", {{"session", {{"adapter", "adapters/session.js"}}}}},
                        {"network", {{"transport", "socket"}}}};
        test::write_text(dir / "adapter.json", adapter.dump());
    }
};

TEST_F(NetworkApps, CheckAsksTheSkill)
{
    struct Case {
        std::string id, verdict;
    };
    for (const Case& c : {Case{"chat", "connected"}, Case{"gone", "disconnected"}}) {
        SCOPED_TRACE(c.id);
        put(site_app(c.id, "connected", "protected", "/" + c.id));
        HttpResult r = post("/api/secretary/check/" + c.id);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"status", c.verdict}}));
        EXPECT_EQ(stored(c.id).status, c.verdict);
    }
    // No browser is used for a network app, and a check announces nothing.
    EXPECT_TRUE(secretary::manager_of(*app)->browsers().keys().empty());
    EXPECT_TRUE(take_events().empty());
}

TEST_F(NetworkApps, ConnectingOpensTheSessionAndHealsIt)
{
    secretary::network_skill::install(app);  // as the manager does at start
    WebApp chat = site_app("chat", "logging_in", "protected", "/chat");
    chat.usage = "social";
    put(chat);
    auto page =
        loop.run(secretary::pool::acquire_browser(*app, "default", "chat", secretary::WebAppProfile::from(chat)));
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_TRUE(loop.run((*page)->navigate(site.url("/chat"), false)));

    EXPECT_FALSE(loop.run(secretary::login::finish_connect(std::nullopt, api.state, "default", chat)));
    auto channel = app->connectors->channels().lock()->get("secretary-chat");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->connector, "webapp-network");
    EXPECT_NE(secretary::network_skill::session_state(*app, "secretary-chat"), "offline");
    // The heal runs behind the answer: it takes the signed-in user from the
    // page the hand-over reopened headless.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (stored("chat").self_peer.empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stored("chat").self_peer, "501");
    EXPECT_EQ(stored("chat").status, "connected");
}

TEST_F(NetworkApps, HealThenLogout)
{
    WebApp chat = site_app("chat", "disconnected", "protected", "/chat");
    chat.usage = "social";
    put(chat);
    auto page =
        loop.run(secretary::pool::acquire_browser(*app, "default", "chat", secretary::WebAppProfile::from(chat)));
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_TRUE(loop.run((*page)->navigate(site.url("/chat"), false)));

    HttpResult healed = post("/api/secretary/apps/chat/heal-session");
    ASSERT_EQ(healed.status, 200u) << healed.body;
    EXPECT_EQ(Json::parse(healed.body), (Json{{"ok", true}, {"uid", "501"}}));
    WebApp after = stored("chat");
    EXPECT_EQ(after.status, "connected");
    EXPECT_EQ(after.self_peer, "501");
    EXPECT_EQ(after.channel_id, "secretary-chat");
    auto channel = app->connectors->channels().lock()->get("secretary-chat");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->connector, "webapp-network");

    // Signing out stops the session and removes the network channel; what
    // the heal stored (the signed-in user) stays for the next sign-in.
    HttpResult out = post("/api/secretary/logout/chat");
    ASSERT_EQ(out.status, 200u) << out.body;
    EXPECT_FALSE(channel_exists("secretary-chat"));
    EXPECT_EQ(secretary::network_skill::session_state(*app, "secretary-chat"), "offline");
    after = stored("chat");
    EXPECT_EQ(after.status, "none");
    EXPECT_EQ(after.channel_id, "");
    EXPECT_EQ(after.self_peer, "501");
    EXPECT_FALSE(secretary::manager_of(*app)->browsers().get("chat"));
}

}  // namespace
}  // namespace pelunox::api::secretary_routes
