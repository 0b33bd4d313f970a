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
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/pool/keep_alive.hpp"
#include "secretary/watch/signin.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::daemon {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using browser_automation::browser::BrowserProfileConfig;

BrowserProfileConfig test_launch()
{
    BrowserProfileConfig base;
    base.launch_timeout_secs = 60;
    if (::getuid() == 0)
        base.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
    return base;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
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
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        pool::set_launch_options(test_launch());
        state = app::AppState::new_in_dir(dir.path() / "data");
        const std::string chat = with_probe(test::read_text(test::messenger::fixture_dir() / "chat.html"));
        const std::string login = with_probe(kLoginPage);
        site.on_request([chat, login](const test::Received& r) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            const std::string page = path == "/chat.html"    ? chat
                                     : path == "/login.html" ? login
                                                             : "<!doctype html><title>Blank</title>";
            return test::Reply::text(200, page, "text/html; charset=utf-8");
        });
        set_watcher_clock({.pause = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
            if (d == kCyclePause)
                ++cycles;
            co_await short_wait();
        }});
        set_sign_in_pause([](std::chrono::milliseconds) -> asio::awaitable<void> { co_await short_wait(); });
    }
    void TearDown() override
    {
        if (!state)
            return;
        stop();
        loop.run(manager().shutdown_for_reset());
        reset_watcher_clock();
        reset_sign_in_pause();
    }

    SecretaryManager& manager() { return *state->secretary; }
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

TEST_F(Watcher, AnAppRefreshPeriodReloadsThePageBetweenTheCadenceNavigations)
{
    set_watcher_clock({.pause = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_await short_wait(); },
                       .refresh_minute = 400ms});
    add_app(test::messenger::page_url(site, "rows=3"));
    change_app([](WebApp& a) { a.refresh_minutes = 1; });
    start();
    std::string seen;
    ASSERT_TRUE(eventually([&] {
        seen = loads();
        return std::count(seen.begin(), seen.end(), ',') >= 3;
    }, 60s));
    // Every load after the first came from the refresh, well before 30 cycles.
    std::vector<int> counts;
    for (size_t at = 0, comma; (comma = seen.find(',', at)) != std::string::npos; at = comma + 1)
        counts.push_back(std::stoi(seen.substr(at, comma - at)));
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts[0], 0);
    for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GT(counts[i], counts[i - 1]) << seen;
        EXPECT_LT(counts[i] - counts[i - 1], 30) << seen;
    }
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

TEST(WatcherStart, AChannelWithoutAnAppOrWithAnUnknownAppEndsAtOnceAndFreesItsRegistration)
{
    test::TempDir dir;
    auto state = app::AppState::new_in_dir(dir.path() / "data");
    connectors::Channel no_app;
    no_app.id = "secretary-none";
    no_app.connector = "secretary-webapp";
    connectors::Channel unknown = no_app;
    unknown.id = "secretary-ghost";
    unknown.config = Json{{"webapp", "ghost"}};
    LoopThread loop;
    for (const auto& channel : {no_app, unknown}) {
        SCOPED_TRACE(channel.id);
        state->secretary->daemons().lock()->emplace(channel.id, true);
        loop.run(run_daemon(state, channel));
        EXPECT_EQ(state->secretary->daemons().lock()->count(channel.id), 0u);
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
