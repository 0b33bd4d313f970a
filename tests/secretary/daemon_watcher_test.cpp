// The web-app watcher on Debian's chromium with the fixture messenger and
// its skill on 127.0.0.1: the navigation cadence and refresh, the page kept
// visible and focused, the endings that free the watcher's registration,
// idling while the app is signed out, no sign-in probe for a public app,
// the self peer and session token it learns, and the marks it keeps.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "connectors/bus.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/pool/keep_alive.hpp"
#include "secretary/watch/inbound.hpp"
#include "secretary/watch/signin.hpp"
#include "support/eventually.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::daemon {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using browser_automation::browser::BrowserProfileConfig;


template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 30s)
{
    return test::eventually(std::forward<F>(done), limit);
}

asio::awaitable<void> short_wait()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
}

// Counts, in the tab's sessionStorage (which outlives the watcher's
// reloads), the focus events the presence script sends (the browser's own
// focus events are trusted and not counted), and writes down that count at
// every load: "0,30," is a first load and a second one after 30 cycles.
constexpr const char* kCycleProbe = R"HTML(<script>
(() => {
  const count = () => Number(sessionStorage.getItem('pn.focus') || 0);
  sessionStorage.setItem('pn.loads', (sessionStorage.getItem('pn.loads') || '') + count() + ',');
  window.addEventListener('focus', (e) => { if (!e.isTrusted) sessionStorage.setItem('pn.focus', count() + 1); });
})();
</script>)HTML";

// A signed-out app: its phone login form.
constexpr const char* kLoginPage = R"HTML(<!doctype html><html><head><title>Sign in</title></head><body>
<form><input type="tel" name="phone" placeholder="Phone number"><button type="submit">Send code</button></form>
</body></html>)HTML";

std::string with_probe(std::string page)
{
    const auto end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, kCycleProbe);
    return page;
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        secretary::manager_of(*state)->set_browser_launch_options(test::chromium::launch_options());
        const std::string chat = with_probe(test::read_text(test::messenger::fixture_dir() / "chat.html"));
        const std::string login = with_probe(kLoginPage);
        site.on_request([chat, login](const test::Received& r) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            const std::string page = path == "/chat.html"    ? chat
                                     : path == "/login.html" ? login
                                                             : "<!doctype html><title>Blank</title>";
            return test::Reply::text(200, page, "text/html; charset=utf-8");
        });
        manager().set_watcher_clock({.pause = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
            if (d == kCyclePause)
                ++cycles;
            co_await short_wait();
        }});
        manager().set_sign_in_pause([](std::chrono::milliseconds) -> asio::awaitable<void> { co_await short_wait(); });
    }
    void TearDown() override
    {
        if (!state)
            return;
        stop();
        loop.run(manager().shutdown_for_reset());
    }

    SecretaryManager& manager() { return *secretary::manager_of(*state); }
    std::string channel_id() const { return *channel_id_for("", "chat"); }

    // The app "chat", signed in, on `query` of the fixture page (or on
    // another page of the site), with its channel.
    WebApp add_app(const std::string& url, const std::string& auth = "protected")
    {
        WebApp app = WebApp::make("chat", "Chat", url, auth, "user");
        app.status = "connected";
        EXPECT_TRUE(manager().save_webapp_for("", app));
        EXPECT_TRUE(channels_api::create_channel(*state->connectors, "", app));
        return app;
    }
    // The fixture skill as the app's learned skill "webapp-chat".
    fs::path install_skill() { return test::messenger::install_skill(*state, "default", "chat"); }
    void change_app(const std::function<void(WebApp&)>& change) { ASSERT_TRUE(manager().update_webapp("", "chat", change)); }
    void set_secretary_enabled(bool on)
    {
        ASSERT_TRUE(manager().update_config("", [on](SecretaryConfig& c) -> Result<void> {
            c.enabled = on;
            return {};
        }));
    }

    // Starts the watcher as its spawner does: registered first.
    void start()
    {
        auto channel = state->connectors->channels().lock()->get(channel_id());
        ASSERT_TRUE(channel);
        manager().daemons().lock()->emplace(channel->id, true);
        done = std::make_shared<std::atomic<bool>>(false);
        asio::co_spawn(loop.executor(), run_daemon(state, *channel), [d = done](std::exception_ptr) { *d = true; });
    }
    bool ended() const { return done && done->load(); }
    bool registered() { return manager().daemons().lock()->count(channel_id()) > 0; }
    // Ends a running watcher through the Secretary's switch, and turns it on
    // again.
    void stop()
    {
        if (!done || ended())
            return;
        set_secretary_enabled(false);
        EXPECT_TRUE(eventually([&] { return ended(); }));
        set_secretary_enabled(true);
    }

    Json eval(const std::string& js)
    {
        auto browser = manager().browsers().get("chat");
        if (!browser)
            return Json();
        auto v = loop.run(browser->eval_raw(js));
        return v ? *v : Json();
    }
    // Presence focus events counted on the app page, and its loads.
    int focus_count()
    {
        Json n = eval("Number(sessionStorage.getItem('pn.focus') || 0)");
        return n.is_number() ? n.get<int>() : 0;
    }
    std::string loads()
    {
        Json text = eval("sessionStorage.getItem('pn.loads') || ''");
        return text.is_string() ? text.get<std::string>() : "";
    }
    // Lets at least `n` more cycles begin.
    void let_cycles_pass(int n)
    {
        const int until = cycles.load() + n;
        ASSERT_TRUE(eventually([&] { return cycles.load() >= until; }));
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<std::atomic<bool>> done;
    std::atomic<int> cycles{0};
};

TEST_F(Watcher, TheFirstCycleAndEveryThirtiethNavigateHomeAndThePageStaysVisibleAndFocused)
{
    add_app(test::messenger::page_url(site, "rows=3"));
    start();
    ASSERT_TRUE(eventually([&] { return focus_count() >= 1; }));
    EXPECT_EQ(loads(), "0,");  // the first cycle loaded the page before its keep-alive
    EXPECT_EQ(eval("JSON.stringify([document.visibilityState, document.hidden, document.hasFocus(), "
                   "window.__pnPresence, navigator.userAgent.includes('Headless')])"),
              R"(["visible",false,true,true,false])");

    // Cycles 2 to 30 stay on the page; the 31st loads it again.
    ASSERT_TRUE(eventually([&] { return loads().size() > 2; }, 60s));
    EXPECT_EQ(loads(), "0,30,");
    EXPECT_EQ(eval("JSON.stringify([document.visibilityState, window.__pnPresence])"), R"(["visible",true])");
    EXPECT_TRUE(registered());
    EXPECT_FALSE(ended());
}

TEST_F(Watcher, TheKeepAliveCarriesOverToTheNextDocumentOfThePage)
{
    auto opened = loop.run(pool::daemon_browser(manager(), "", "chat"));
    ASSERT_TRUE(opened) << opened.error().message();
    auto browser = *opened;
    ASSERT_TRUE(loop.run(browser->navigate(test::messenger::page_url(site, "rows=2"), false)));
    // A script of the test, registered first, so it runs before the presence
    // scripts of every new document and counts their focus events.
    auto page = loop.run(browser->session()->get_or_create_cdp_session());
    ASSERT_TRUE(page);
    Json early = Json::object();
    early["source"] = "window.__pnEarlyFocus = 0; window.addEventListener('focus', "
                      "(e) => { if (!e.isTrusted) window.__pnEarlyFocus++; });";
    ASSERT_TRUE(loop.run(browser->session()->cdp()->send_session("Page.addScriptToEvaluateOnNewDocument", early,
                                                                 page->second, 5)));
    // Three cycles' keep-alives leave one registration, not three.
    for (int cycle = 0; cycle < 3; ++cycle)
        loop.run(pool::keep_page_alive(*secretary::manager_of(*state), browser));
    ASSERT_TRUE(loop.run(browser->navigate(test::messenger::page_url(site, "rows=3"), false)));
    EXPECT_EQ(eval("String(window.__pnEarlyFocus)"), "1");
    // No keep-alive since this load: the registered script did it.
    EXPECT_EQ(eval("JSON.stringify([document.visibilityState, document.hidden, document.hasFocus(), "
                   "window.__pnPresence, Number(sessionStorage.getItem('pn.focus') || 0)])"),
              R"(["visible",false,true,true,3])");
}

TEST_F(Watcher, AnAppRefreshPeriodReloadsThePageBetweenTheCadenceNavigations)
{
    // Slower cycles than elsewhere, so that a refresh period holds only a
    // few of them.
    manager().set_watcher_clock({.pause = [](std::chrono::milliseconds) -> asio::awaitable<void> {
                                     asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
                                     co_await timer.async_wait(asio::use_awaitable);
                                 },
                                 .refresh_minute = 300ms});
    add_app(test::messenger::page_url(site, "rows=3"));
    change_app([](WebApp& a) { a.refresh_minutes = 1; });
    start();
    std::string seen;
    ASSERT_TRUE(eventually([&] {
        seen = loads();
        return std::count(seen.begin(), seen.end(), ',') >= 4;
    }, 60s));
    // The cadence alone would give "0,30,": these loads came from the
    // refresh (the first cycle may refresh right after its own navigation,
    // as the browser's start took longer than the period).
    std::vector<int> counts;
    for (size_t at = 0, comma; (comma = seen.find(',', at)) != std::string::npos; at = comma + 1)
        counts.push_back(std::stoi(seen.substr(at, comma - at)));
    EXPECT_EQ(counts.front(), 0) << seen;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << seen;
    EXPECT_LT(counts.back(), 30) << seen;
    EXPECT_GT(counts.back(), counts[1]) << seen;
}

TEST_F(Watcher, EveryEndingFreesTheRegistrationSoTheChannelCanBeWatchedAgain)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"channel disabled",
         [&] {
             state->connectors->channels().lock()->update(channel_id(), [](connectors::Channel& ch) {
                 ch.enabled = false;
                 return true;
             });
         }},
        {"channel removed", [&] { (void)state->connectors->channels().lock()->remove(channel_id()); }},
        {"Secretary switched off", [&] { set_secretary_enabled(false); }},
        {"app removed", [&] { ASSERT_TRUE(manager().remove_webapp_for("", "chat")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_secretary_enabled(true);
        add_app(test::messenger::page_url(site, "rows=3"));
        start();
        ASSERT_TRUE(eventually([&] { return focus_count() >= 1; }));
        c.end();
        ASSERT_TRUE(eventually([&] { return ended(); }));
        EXPECT_FALSE(registered());
    }
    set_secretary_enabled(true);
}

TEST_F(Watcher, ADisconnectedAppIdlesAndIsWatchedAgainOnceConnected)
{
    add_app(test::messenger::page_url(site, "rows=3"));
    start();
    ASSERT_TRUE(eventually([&] { return focus_count() >= 1; }));
    change_app([](WebApp& a) { a.status = "disconnected"; });
    let_cycles_pass(2);  // the cycle under way when the status changed is over
    const int idle_from = focus_count();
    let_cycles_pass(5);
    EXPECT_EQ(focus_count(), idle_from);  // no keep-alive, nothing done on the page
    EXPECT_FALSE(ended());
    EXPECT_TRUE(registered());

    change_app([](WebApp& a) { a.status = "connected"; });
    EXPECT_TRUE(eventually([&] { return focus_count() > idle_from; }));
    EXPECT_EQ(loads(), "0,");
}

TEST_F(Watcher, APublicAppIsNeverProbedForItsSignIn)
{
    // Protected: two sightings of the login form start the recovery, which
    // loads the home page again. Public at start: no probe, whatever the
    // record says later.
    for (const char* auth : {"protected", "public"}) {
        SCOPED_TRACE(auth);
        ASSERT_TRUE(manager().save_for("", SecretaryConfig{}));
        add_app(site.url("/login.html"), auth);
        (void)eval("sessionStorage.clear()");
        start();
        ASSERT_TRUE(eventually([&] { return focus_count() >= 1; }));
        if (std::string(auth) == "protected") {
            EXPECT_TRUE(eventually([&] { return loads().size() > 2; }));
        } else {
            change_app([](WebApp& a) { a.auth = "protected"; });
            ASSERT_TRUE(eventually([&] { return focus_count() >= 6; }));
            EXPECT_EQ(loads(), "0,");
            EXPECT_EQ(manager().webapp_for("", "chat")->status, "connected");
        }
        stop();
    }
}

// Runs the skill's self adapter holding on until the page has #go, so that
// the test can change the app record while the watcher works on it.
constexpr const char* kHeldSelfAdapter = R"JS(
window.__selfRuns = (window.__selfRuns || 0) + 1;
await pelunox.wait('#go', 20000);
return {ok: true, uid: '  ' + document.body.dataset.self + ' ', name: 'Secretary'};
)JS";

TEST_F(Watcher, LearnsItsOwnPeerAndTheSessionTokenOnceWithoutUndoingOtherChanges)
{
    add_app(test::messenger::page_url(site, "rows=2"));
    const fs::path skill = install_skill();
    test::write_text(skill / "adapters" / "self.js", kHeldSelfAdapter);
    test::write_text(skill / "adapters" / "session.js",
                     "window.__sessionRuns = (window.__sessionRuns || 0) + 1; return {ok: true, token: ' tok-123 '};");
    Json manifest = Json::parse(test::read_text(skill / "adapter.json"));
    manifest["identity"]["session"] = Json{{"adapter", "adapters/session.js"}};
    test::write_text(skill / "adapter.json", manifest.dump());
    start();

    ASSERT_TRUE(eventually([&] { return eval("window.__selfRuns || 0") == Json(1); }));
    // Meanwhile a pairing names the manager on the same record.
    change_app([](WebApp& a) { a.manager_peer = "+989121110001"; });
    (void)eval("document.body.appendChild(Object.assign(document.createElement('i'), {id: 'go'})) && 1");
    ASSERT_TRUE(eventually([&] { return !manager().webapp_for("", "chat")->session_auth.empty(); }));

    const WebApp app = *manager().webapp_for("", "chat");
    EXPECT_EQ(app.self_peer, "me-1");
    EXPECT_EQ(app.manager_peer, "+989121110001");  // kept: the watcher saved only its own fields
    EXPECT_TRUE(app.session_auth.starts_with("secret:")) << app.session_auth;
    EXPECT_EQ(SecretaryManager::session_auth_of(state->secrets(), app), "tok-123");
    EXPECT_EQ(test::read_text(manager::config_path_for(manager().data_dir(), "")).find("tok-123"), std::string::npos);

    let_cycles_pass(3);
    EXPECT_EQ(eval("[window.__selfRuns, window.__sessionRuns].join()"), Json("1,1"));
}

// The inbound messages published so far (peer and text).
std::vector<std::pair<std::string, std::string>> drain(connectors::InboundReceiver& rx)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (auto item = rx.recv(50ms))
        if (auto* event = std::get_if<connectors::InboundEventPtr>(&*item); event && (*event)->as_message())
            out.emplace_back((*event)->as_message()->peer, (*event)->as_message()->text);
    return out;
}

bool holds(const std::vector<std::pair<std::string, std::string>>& messages, const std::string& peer,
           const std::string& text)
{
    return std::find(messages.begin(), messages.end(), std::pair{peer, text}) != messages.end();
}

TEST_F(Watcher, TheSelfPeerKeepsTheSecretarysOwnConversationOutFromTheNextCycleOn)
{
    // The signed-in account is the one of the second row.
    add_app(test::messenger::page_url(site, "rows=3&self=5502"));
    install_skill();
    auto rx = state->connectors->subscribe_inbound();
    start();
    ASSERT_TRUE(eventually([&] { return manager().webapp_for("", "chat")->self_peer == "5502"; }));
    let_cycles_pass(2);
    auto published = drain(rx);
    // The conversations already there when the app was connected.
    EXPECT_TRUE(published.empty());

    (void)eval("fx.receive('5502', 'Are you there?'); fx.receive('5501', 'Order 12 please'); 1");
    ASSERT_TRUE(eventually([&] {
        for (auto& m : drain(rx))
            published.push_back(m);
        return holds(published, "5501", "Order 12 please");
    }));
    let_cycles_pass(2);
    for (auto& m : drain(rx))
        published.push_back(m);
    for (const auto& [peer, text] : published)
        EXPECT_NE(text, "Are you there?") << peer;
}

TEST_F(Watcher, ANewlyConnectedAppPublishesWhatComesAfterItsFirstListingAlsoAfterARestart)
{
    add_app(test::messenger::page_url(site, "rows=3"));
    install_skill();
    auto rx = state->connectors->subscribe_inbound();
    start();
    // The first listing is written down: three conversations, no mark.
    ASSERT_TRUE(eventually([&] { return manager().load_daemon_seen_for("", "chat").last.size() == 3; }));
    const DaemonSeen listed = manager().load_daemon_seen_for("", "chat");
    EXPECT_TRUE(listed.seen.empty());
    EXPECT_EQ(listed.last.at("5503"), (std::pair<std::string, std::string>{"Thanks a lot", "09:10"}));
    let_cycles_pass(2);
    EXPECT_TRUE(drain(rx).empty());

    // A watcher started again knows the app: the same chat list is quiet.
    stop();
    start();
    let_cycles_pass(3);
    EXPECT_TRUE(drain(rx).empty());

    // A contact's message after the connection goes out once.
    (void)eval("fx.receive('5502', 'Is my order ready?'); 1");
    std::vector<std::pair<std::string, std::string>> published;
    ASSERT_TRUE(eventually([&] {
        for (auto& m : drain(rx))
            published.push_back(m);
        return !published.empty();
    }));
    let_cycles_pass(2);
    for (auto& m : drain(rx))
        published.push_back(m);
    EXPECT_EQ(published, (std::vector<std::pair<std::string, std::string>>{{"5502", "Is my order ready?"}}));
}

TEST_F(Watcher, MarksBeyondFourHundredAreDroppedOldestFirstWhenSaved)
{
    DaemonSeen held;
    for (std::int64_t i = 1; i <= 450; ++i)
        held.seen.push_back(i);
    ASSERT_TRUE(manager().save_daemon_seen_for("", "chat", held));
    add_app(test::messenger::page_url(site, "rows=2"));
    install_skill();
    start();
    // The first cycle publishes both conversations of the chat list.
    ASSERT_TRUE(eventually([&] { return manager().load_daemon_seen_for("", "chat").last.size() == 2; }));
    const DaemonSeen saved = manager().load_daemon_seen_for("", "chat");
    ASSERT_EQ(saved.seen.size(), 400u);
    EXPECT_EQ(saved.seen.front(), 53);
    EXPECT_EQ(saved.seen[397], 450);
    const std::vector<std::int64_t> newest(saved.seen.end() - 2, saved.seen.end());
    for (const auto& [row, last] : saved.last)
        EXPECT_NE(std::find(newest.begin(), newest.end(), publish_mark(row, last.second, last.first)), newest.end())
            << row;
}

TEST(WatcherStart, AChannelWithoutAnAppOrWithAnUnknownAppEndsAtOnceAndFreesItsRegistration)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    connectors::Channel no_app;
    no_app.id = "secretary-none";
    no_app.connector = "secretary-webapp";
    connectors::Channel unknown = no_app;
    unknown.id = "secretary-ghost";
    unknown.config = Json{{"webapp", "ghost"}};
    LoopThread loop;
    for (const auto& channel : {no_app, unknown}) {
        SCOPED_TRACE(channel.id);
        secretary::manager_of(*state)->daemons().lock()->emplace(channel.id, true);
        loop.run(run_daemon(state, channel));
        EXPECT_EQ(secretary::manager_of(*state)->daemons().lock()->count(channel.id), 0u);
    }
}

TEST(WatcherMarks, TheNewestFourHundredAreKeptInTheirOrder)
{
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    struct Case {
        std::size_t held;
        std::int64_t first_kept;
    } cases[] = {{450, 51}, {400, 1}, {3, 1}};
    for (const auto& c : cases) {
        WatcherState w;
        w.app_id = "chat";
        for (std::size_t i = 1; i <= c.held; ++i)
            w.marks.push_back(static_cast<std::int64_t>(i));
        w.last_rows["5501"] = {"Hello there", "09:00"};
        w.marks_dirty = true;
        save_marks(*manager, w);
        EXPECT_FALSE(w.marks_dirty);
        const DaemonSeen saved = manager->load_daemon_seen_for("", "chat");
        ASSERT_EQ(saved.seen.size(), std::min<std::size_t>(c.held, kMarksKept)) << c.held;
        EXPECT_EQ(saved.seen.front(), c.first_kept);
        EXPECT_EQ(saved.seen.back(), static_cast<std::int64_t>(c.held));
        EXPECT_EQ(saved.seen, w.marks);  // trimmed in memory too
        EXPECT_EQ(saved.last, w.last_rows);
    }
}

}  // namespace
}  // namespace pelunox::secretary::daemon
