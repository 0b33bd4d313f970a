// The sign-in watch on Debian's headless chromium with fixture pages served
// on 127.0.0.1, the session judge played by the scripted provider, and the
// marking of an app signed out over a real application state.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "connectors/manager.hpp"
#include "connectors/runtimes.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/watch/signin.hpp"
#include "stores/provider_store.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daemon::HomeVerdict;
using daemon::SignInWatch;
using pool::CdpBackend;

std::string signin_page(const std::string& body) { return "<!doctype html><html><body>" + body + "</body></html>"; }

std::string rows(int visible)
{
    std::string html = "<div class=\"chat-wrapper\" style=\"width:300px\">";
    for (int i = 0; i < visible; ++i)
        html += "<div class=\"chat-item\">Friend " + std::to_string(i) + "</div>";
    // Hidden rows do not count.
    return html + "<div class=\"chat-item\" style=\"display:none\">hidden</div></div>";
}

const std::string kQr = "<div class=\"login-qr\" style=\"width:120px;height:120px\"></div>";

// Body text of exactly n characters, nothing else on the page.
std::string text_of(size_t n) { return std::string("<p>") + std::string(n, 'w') + "</p>"; }

// The fixture pages by path.
const std::map<std::string, std::string>& fixture_pages()
{
    static const std::map<std::string, std::string> pages = {
        {"/phone", signin_page("<form><input type=\"tel\" name=\"phone\"><button>Continue</button></form>")},
        {"/digits",
         signin_page("<p>Enter the code</p><input maxlength=\"1\"><input maxlength=\"1\"><input maxlength=\"1\">"
                     "<input maxlength=\"1\"><input maxlength=\"1\"><button>OK</button>")},
        {"/rows2", signin_page(kQr + rows(2))},
        {"/rows3", signin_page(kQr + rows(3))},
        {"/empty", signin_page("")},
        {"/auth/empty", signin_page("")},  // a login form by its address alone, and nothing to read
        {"/auth/callback", signin_page("<textarea></textarea>" + text_of(80))},
        {"/text40", signin_page(text_of(40))},
        {"/text41", signin_page(text_of(41))},
        // A probe whose members are no booleans, and one whose script throws.
        {"/garbled",
         signin_page(rows(3) + "<script>JSON.stringify = () => '{\"loggedIn\":\"yes\",\"loginForm\":1}';</script>")},
        {"/throws", signin_page(rows(3) + "<script>JSON.stringify = () => { throw new Error('no'); };</script>")},
    };
    return pages;
}

// Serves the fixture pages; "/home" leads to the page that the test chose.
class Site {
public:
    Site()
    {
        server_.on_request([this](const test::Received& request) {
            if (request.target == "/home")
                return test::Reply::redirect(302, home());
            auto it = fixture_pages().find(request.target);
            if (it == fixture_pages().end())
                return test::Reply::text(404, "not here");
            return test::Reply::text(200, it->second, "text/html; charset=utf-8");
        });
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    void show_at_home(std::string path)
    {
        std::lock_guard lock(mu_);
        home_ = std::move(path);
    }
    std::string home() const
    {
        std::lock_guard lock(mu_);
        return home_;
    }
    size_t home_loads() const
    {
        size_t n = 0;
        for (const auto& r : server_.requests())
            n += r.target == "/home";
        return n;
    }

private:
    test::ScriptedServer server_;
    mutable std::mutex mu_;
    std::string home_ = "/rows3";
};

// The texts of the messages a request sent to the model, by role.
std::vector<std::pair<std::string, std::string>> messages_of(const test::Received& request)
{
    std::vector<std::pair<std::string, std::string>> all;
    const Json body = Json::parse(request.body);
    for (const auto& m : body["messages"])
        all.emplace_back(m.value("role", ""), m.value("content", ""));
    return all;
}

// Posts an empty task behind everything already spawned on the loop.
void flush(LoopThread& loop)
{
    loop.run([]() -> asio::awaitable<void> { co_return; }());
}

template <typename F>
bool signin_eventually(F&& done, std::chrono::milliseconds limit = 10s)
{
    return test::eventually(std::forward<F>(done), limit);
}

// An application state with the default company's apps, their channels,
// and a web-app runtime that records what the connector manager sends.
struct SignInState {
    test::TempDir dir;
    std::shared_ptr<app::AppState> state = ::pelunox::test::plugged_app(dir.path() / "data");
    std::shared_ptr<std::mutex> sent_mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
    events::Receiver global = events::subscribe_global(state->events);

    SignInState()
    {
        connectors::ChannelRuntimes rt;
        rt.webapp_send = [mu = sent_mu, sent = sent](connectors::Channel c, std::string peer, std::string text,
                                                     std::string, std::string) -> connectors::AsyncText {
            std::lock_guard lock(*mu);
            sent->push_back(c.id + "|" + peer + "|" + text);
            co_return std::string("sent in the app");
        };
        state->connectors->install_runtimes(std::move(rt));
    }
    SecretaryManager& manager() { return *secretary::manager_of(*state); }

    // An app with its channel; `status` "connected" gives it a channel id.
    void add_app(const std::string& id, const std::string& status, bool with_channel = true)
    {
        WebApp app = WebApp::make(id, "App " + id, "https://" + id + ".test", "protected", "user");
        app.status = status;
        if (with_channel) {
            app.channel_id = "secretary-" + id;
            ASSERT_TRUE(channels_api::create_channel(*state->connectors, "default", app));
        }
        ASSERT_TRUE(manager().save_webapp_for("default", app));
    }
    void set_user_mobile(const std::string& mobile)
    {
        ASSERT_TRUE(manager().update_config("default", [&](SecretaryConfig& c) -> Result<void> {
            c.user_mobile = mobile;
            return ok();
        }));
    }
    std::vector<std::string> sends()
    {
        std::lock_guard lock(*sent_mu);
        return *sent;
    }
    std::vector<events::Event> events_of(std::string_view type)
    {
        std::vector<events::Event> found;
        while (auto e = global.try_next())
            if (e->type == type)
                found.push_back(*e);
        return found;
    }
    std::optional<connectors::Channel> channel(const std::string& id)
    {
        return state->connectors->channels().lock()->get(id);
    }
};

// ---- marking an app signed out, without a browser ----

TEST(MarkLoggedOut, ActsOnlyOnAConnectedAppAndSendsAtMostOneNotice)
{
    struct Case {
        const char* name;
        std::string status;       // of the app "chat"
        std::string user_mobile;
        std::vector<std::pair<std::string, std::string>> others;  // id, status (connected ones get a channel)
        bool marked;
        size_t notices;
    };
    const std::vector<Case> cases = {
        {"disconnected app", "disconnected", "+15550001111", {{"mail", "connected"}}, false, 0},
        {"never signed in", "none", "+15550001111", {{"mail", "connected"}}, false, 0},
        {"no user mobile", "connected", "", {{"mail", "connected"}}, true, 0},
        {"no other connected app", "connected", "+15550001111", {{"mail", "disconnected"}}, true, 0},
        {"two other connected apps", "connected", "+15550001111", {{"mail", "connected"}, {"shop", "connected"}},
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopThread loop;
        SignInState s;
        s.add_app("chat", c.status, c.status == "connected");
        for (const auto& [id, status] : c.others)
            s.add_app(id, status, status == "connected");
        s.set_user_mobile(c.user_mobile);
        const WebApp before = *s.manager().webapp_for("default", "chat");

        daemon::mark_logged_out(loop.executor(), s.state, " default ", "chat");
        daemon::mark_logged_out(loop.executor(), s.state, "default", "chat");  // a repeated report acts once
        flush(loop);

        const WebApp after = *s.manager().webapp_for("default", "chat");
        auto events = s.events_of("secretary.logged_out");
        if (!c.marked) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_EQ(after.status, "disconnected");
            EXPECT_TRUE(after.channel_id.empty());
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].data.dump(), R"({"app":"chat","reason":"session expired"})");
            EXPECT_FALSE(s.channel("secretary-chat")->enabled);
        }
        EXPECT_EQ(s.sends().size(), c.notices);
    }
    // An app the company does not have changes nothing.
    LoopThread loop;
    SignInState s;
    daemon::mark_logged_out(loop.executor(), s.state, "default", "ghost");
    flush(loop);
    EXPECT_TRUE(s.events_of("secretary.logged_out").empty());
    EXPECT_TRUE(s.manager().load_for("default").webapps.empty());
}

// ---- on chromium ----

class SignInChromium : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::chromium::installed())
            return;
        loop = new LoopThread;
        site = new Site;
        profile = new test::TempDir;
        const auto launch = test::chromium::launch_options();
        auto opened = loop->run(pool::open_profile_browser(profile->path() / "profile", true, launch));
        if (opened)
            browser = new std::shared_ptr<CdpBackend>(*opened);
        else
            open_error = opened.error().message();
    }
    static void TearDownTestSuite()
    {
        if (browser)
            (void)loop->run((*browser)->close());
        delete browser;
        delete profile;
        delete site;
        delete loop;
        browser = nullptr;
    }

    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        ASSERT_TRUE(browser) << open_error;
        auto store = s.state->providers().lock();
        auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        // Every pause of the watch is recorded and passes at once; a test
        // may act on the page in it.
        secretary::manager_of(*s.state)->set_sign_in_pause(
            [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
                pauses.push_back(d);
                if (on_pause)
                    co_await on_pause(pauses.size());
            });
    }

    std::shared_ptr<CdpBackend> b() { return *browser; }
    void open(const std::string& path) { ASSERT_TRUE(loop->run(b()->navigate(site->url(path), false))); }
    HomeVerdict probe(const std::string& path)
    {
        open(path);
        return loop->run(daemon::classify_home_check(b()));
    }
    void answers(std::vector<test::Reply> replies)
    {
        for (auto& r : replies)
            model.push(std::move(r));
    }
    size_t pauses_of(std::chrono::milliseconds d) const
    {
        return size_t(std::count(pauses.begin(), pauses.end(), d));
    }

    static inline LoopThread* loop = nullptr;
    static inline Site* site = nullptr;
    static inline test::TempDir* profile = nullptr;
    static inline std::shared_ptr<CdpBackend>* browser = nullptr;
    static inline std::string open_error;

    SignInState s;
    test::ScriptedServer model;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<asio::awaitable<void>(size_t)> on_pause;
};

TEST_F(SignInChromium, ProbeVerdictsOfTheFixturePages)
{
    const std::vector<std::pair<std::string, HomeVerdict>> table = {
        {"/phone", HomeVerdict::LoginForm},          // a phone input
        {"/digits", HomeVerdict::LoginForm},         // code boxes of one digit
        {"/rows2", HomeVerdict::LoginForm},          // a QR login beside two chat rows
        {"/rows3", HomeVerdict::SignedIn},           // three rows outweigh the QR
        {"/empty", HomeVerdict::Inconclusive},       // nothing either way
        {"/auth/callback", HomeVerdict::LoginForm},  // the address blocks the composer and the text
        {"/text40", HomeVerdict::Inconclusive},
        {"/text41", HomeVerdict::SignedIn},
        {"/garbled", HomeVerdict::Inconclusive},
        {"/throws", HomeVerdict::Inconclusive},
    };
    for (const auto& [path, verdict] : table)
        EXPECT_EQ(int(probe(path)), int(verdict)) << path;
}

// Strikes over cycles: one login form among unclear probes never recovers;
// login form, unclear, login form does. A recovery that finds the chats
// again costs no model call.
TEST_F(SignInChromium, StrikesStartARecoveryThatNavigatesHome)
{
    daemon::WatcherState w;
    w.company = "default";
    w.app_id = "chat";
    w.profile.home_url = site->url("/home");
    w.cycles_since_navigation = 7;
    auto cycle = [&](const std::string& shown) {
        open(shown);
        return loop->run(daemon::watch_sign_in(s.state, b(), w));
    };

    const std::vector<std::pair<std::string, std::uint32_t>> strikes = {
        {"/phone", 1}, {"/empty", 1}, {"/empty", 1}, {"/rows3", 0}, {"/phone", 1}, {"/text40", 1}};
    for (const auto& [shown, expected] : strikes) {
        EXPECT_EQ(cycle(shown), SignInWatch::GoOn) << shown;
        EXPECT_EQ(w.login_strikes, expected) << shown;
    }
    EXPECT_FALSE(w.navigated_this_cycle);
    EXPECT_EQ(site->home_loads(), 0u);

    site->show_at_home("/rows3");
    EXPECT_EQ(cycle("/digits"), SignInWatch::GoOn);
    EXPECT_EQ(w.login_strikes, 0u);
    EXPECT_TRUE(w.navigated_this_cycle);
    EXPECT_EQ(w.cycles_since_navigation, 0u);
    EXPECT_EQ(site->home_loads(), 1u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{1000ms});
    EXPECT_EQ(model.request_count(), 0u);

    // After a recovery two new login forms are needed for the next one.
    w.navigated_this_cycle = false;
    EXPECT_EQ(cycle("/phone"), SignInWatch::GoOn);
    EXPECT_EQ(w.login_strikes, 1u);
    EXPECT_FALSE(w.navigated_this_cycle);
}

// The recovery's probing, the page changing between its checks.
TEST_F(SignInChromium, RecoveryProbingCountsItsChecks)
{
    struct Case {
        std::vector<std::string> shown;  // the page of each check; the last one stays
        HomeVerdict verdict;
        size_t checks;
    };
    const std::vector<Case> cases = {
        {{"/phone", "/phone", "/rows3"}, HomeVerdict::SignedIn, 3},
        {{"/phone", "/empty", "/digits", "/empty", "/auth/callback"}, HomeVerdict::LoginForm, 5},
        {{"/empty"}, HomeVerdict::Inconclusive, 15},
        {{"/phone", "/phone", "/empty"}, HomeVerdict::Inconclusive, 15},
    };
    for (const auto& c : cases) {
        pauses.clear();
        on_pause = [&](size_t check) -> asio::awaitable<void> {
            const std::string& path = c.shown[std::min(check, c.shown.size()) - 1];
            (void)co_await b()->navigate(site->url(path), false);
        };
        EXPECT_EQ(int(loop->run(daemon::wait_home_verdict(*s.state, b()))), int(c.verdict)) << c.shown.front();
        EXPECT_EQ(pauses.size(), c.checks) << c.shown.front();
        EXPECT_EQ(pauses_of(1000ms), c.checks);
    }
    EXPECT_EQ(model.request_count(), 0u);
}

// The judge's answers as the model gives them.
TEST_F(SignInChromium, TheJudgeReadsTheModelsAnswer)
{
    struct Case {
        const char* name;
        test::Reply reply;
        std::optional<bool> signed_in;  // none: an error
    };
    const std::vector<Case> cases = {
        {"fenced yes", test::plain_answer("```json\n{\"signedIn\": true, \"evidence\": \"chat list\"}\n```"), true},
        {"bare fence no", test::plain_answer("```\n{\"signedIn\": false, \"evidence\": \"a QR login\"}```"), false},
        {"no fence", test::plain_answer(" {\"signedIn\": false, \"evidence\": \"login\"} "), false},
        {"missing evidence", test::plain_answer("{\"signedIn\": false}"), std::nullopt},
        {"evidence not a text", test::plain_answer("{\"signedIn\": true, \"evidence\": 3}"), std::nullopt},
        {"prose", test::plain_answer("The page looks signed out."), std::nullopt},
        {"provider error", test::Reply::json(401, R"({"error":{"message":"invalid api key"}})"), std::nullopt},
    };
    open("/rows2");
    for (const auto& c : cases) {
        model.push(c.reply);
        auto judged = loop->run(drive::llm_page_signed_in(*s.state, b()));
        if (c.signed_in) {
            ASSERT_TRUE(judged) << c.name << ": " << judged.error().message();
            EXPECT_EQ(*judged, *c.signed_in) << c.name;
        } else {
            EXPECT_FALSE(judged) << c.name;
        }
    }
    ASSERT_EQ(model.request_count(), cases.size());
    auto messages = messages_of(model.requests()[0]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "system");
    EXPECT_TRUE(messages[0].second.starts_with("You are the session judge for the Secretary.\n"));
    EXPECT_TRUE(messages[0].second.ends_with(
        "\n{\"signedIn\": true, \"evidence\": \"profile avatar with account menu and a log out entry visible\"}"));
    EXPECT_EQ(messages[1].first, "user");
    const std::string lead = "Is this web app page signed in? Judge by profile/session evidence.\n\nPage snapshot:\n";
    EXPECT_TRUE(messages[1].second.starts_with(lead));
    EXPECT_NE(messages[1].second.find("Friend 1"), std::string::npos) << messages[1].second;
    EXPECT_TRUE(pauses.empty());

    // A page that reads empty through every retry is no verdict at all,
    // and the model is not asked.
    open("/empty");
    auto blank = loop->run(drive::llm_page_signed_in(*s.state, b()));
    EXPECT_FALSE(blank);
    EXPECT_EQ(model.request_count(), cases.size());
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(6, 800ms));
}

// Two login forms, a recovery that keeps seeing one, and a judge: its
// error keeps the app; its "signed out" marks the app, switches its channel
// off, tells the office and sends the user one notice on another app. The
// next sign-in gets the channel back as the user left it.
TEST_F(SignInChromium, AJudgedSignOutMarksTheAppAndNotifiesOnce)
{
    s.add_app("chat", "connected");
    s.add_app("mail", "connected");
    s.set_user_mobile("+15550001111");
    s.state->connectors->channels().with([](connectors::ChannelStore& store) {
        auto c = store.get("secretary-chat");
        c->routing.mode = "workflow";
        c->routing.workflow = "wf1";
        c->allow_from = {"+15550003333"};
        ASSERT_TRUE(store.put(*c));
    });
    daemon::WatcherState w;
    w.company = "default";
    w.app_id = "chat";
    w.profile.home_url = site->url("/home");
    site->show_at_home("/phone");
    auto two_strikes = [&] {
        open("/phone");
        EXPECT_EQ(loop->run(daemon::watch_sign_in(s.state, b(), w)), SignInWatch::GoOn);
        open("/phone");
        return loop->run(daemon::watch_sign_in(s.state, b(), w));
    };

    // The judge fails: the page after the navigation gives it nothing to read.
    site->show_at_home("/auth/empty");
    EXPECT_EQ(two_strikes(), SignInWatch::GoOn);
    EXPECT_EQ(w.login_strikes, 0u);
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_EQ(pauses_of(1000ms), 3u);
    EXPECT_EQ(pauses_of(800ms), 6u);
    EXPECT_EQ(s.manager().webapp_for("default", "chat")->status, "connected");

    // The model errs: the app stays too.
    pauses.clear();
    site->show_at_home("/phone");
    model.push(test::Reply::json(401, R"({"error":{"message":"invalid api key"}})"));
    EXPECT_EQ(two_strikes(), SignInWatch::GoOn);
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_EQ(s.manager().webapp_for("default", "chat")->status, "connected");

    model.push(test::plain_answer("```json\n{\"signedIn\": false, \"evidence\": \"phone login form\"}\n```"));
    EXPECT_EQ(two_strikes(), SignInWatch::SignedOut);
    EXPECT_EQ(model.request_count(), 2u);

    const WebApp app = *s.manager().webapp_for("default", "chat");
    EXPECT_EQ(app.status, "disconnected");
    EXPECT_EQ(app.error, "the App chat session was logged out \xE2\x80\x94 the page no longer shows the signed-in UI. "
                         "Log in again from Settings \xE2\x86\x92 Secretary.");
    EXPECT_TRUE(app.channel_id.empty());
    EXPECT_FALSE(app.updated_at.empty());
    EXPECT_EQ(s.manager().webapp_for("default", "mail")->status, "connected");
    auto kept = s.channel("secretary-chat");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->enabled);
    EXPECT_EQ(kept->routing.workflow, "wf1");

    ASSERT_TRUE(signin_eventually([&] { return !s.sends().empty(); }));
    flush(*loop);
    EXPECT_EQ(s.sends(), std::vector<std::string>{"secretary-mail|+15550001111|\xE2\x9A\xA0\xEF\xB8\x8F Secretary: the "
                                                  "App chat session was logged out. Reconnect it from Settings "
                                                  "\xE2\x86\x92 Secretary."});
    auto events = s.events_of("secretary.logged_out");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.dump(), R"({"app":"chat","reason":"session expired"})");

    // Signing in again: the same channel, on, routed and trusted as before.
    WebApp again = app;
    again.status = "connected";
    again.channel_id = "secretary-chat";
    ASSERT_TRUE(channels_api::create_channel(*s.state->connectors, "default", again));
    auto back = s.channel("secretary-chat");
    EXPECT_TRUE(back->enabled);
    EXPECT_EQ(back->routing.workflow, "wf1");
    EXPECT_EQ(back->allow_from, std::vector<std::string>{"+15550003333"});
}

}  // namespace
}  // namespace pelunox::secretary
