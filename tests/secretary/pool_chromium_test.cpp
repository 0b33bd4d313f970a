// The Secretary's browser pool on Debian's chromium with the fixture pages:
// reuse and relaunch, the watcher's shared headless browser, the hand-over
// from a window (on a private Xvfb) to headless on one profile, and the
// closing for the reset, in-process and through POST /api/reset of a
// running server.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "api/test_http_client.hpp"
#include "app/app_state.hpp"
#include "browser_automation/fixture_pages.hpp"
#include "core/async.hpp"
#include "platform/process.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/display.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/plugged_app.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using browser_automation::browser::BrowserProfileConfig;
using pool::CdpBackend;

BrowserProfileConfig test_launch()
{
    BrowserProfileConfig base;
    base.launch_timeout_secs = 60;
    // No sandbox switch of its own: where the tests run as root, the pool's
    // chromium starts only because the launch drops the sandbox for root.
    return base;
}

// Whether a chromium runs on the profile folder (an exited one whose parent
// has not reaped it yet has no command line and counts as gone).
bool profile_running(const fs::path& profile)
{
    const std::string flag = "--user-data-dir=" + profile.string();
    for (const auto& line : test::running_command_lines())
        if (line.find(flag + " ") != std::string::npos && line.find("chromium") != std::string::npos)
            return true;
    return false;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class PoolChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        secretary::manager_of(*state)->set_browser_launch_options(test_launch());
        pool::set_navigate_settle(test::chromium::kFixtureSettle);
        chat = WebAppProfile{"chat", "Fixture Chat", site.url("/app"), site.url("/app")};
    }
    void TearDown() override
    {
        if (state && secretary::manager_of(*state))
            loop.run(secretary::manager_of(*state)->shutdown_for_reset());
    }
    SecretaryManager& manager() { return *secretary::manager_of(*state); }
    BrowserRegistry& registry() { return manager().browsers(); }
    fs::path profile(const std::string& app_id) { return *manager().profile_dir_for("", app_id); }

    Result<std::shared_ptr<CdpBackend>> acquire(bool visible = false)
    {
        return loop.run(pool::acquire_browser(*state, "", "chat", chat, visible));
    }
    std::string href(const std::shared_ptr<CdpBackend>& browser)
    {
        auto at = loop.run(browser->eval_raw("location.href"));
        return at && at->is_string() ? at->get<std::string>() : "";
    }

    LoopThread loop;
    test::TempDir dir;
    test::FixtureSite site;
    std::shared_ptr<app::AppState> state;
    WebAppProfile chat;
};

TEST_F(PoolChromium, ALiveBrowserIsReusedAndAClosedOneRelaunched)
{
    auto none = loop.run(pool::manager_browser(*state, "", "chat", false));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no browser session for 'chat'");

    auto first = acquire();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE((*first)->headless());  // the debug setting's default
    EXPECT_TRUE(registry().is_headless("chat"));
    ASSERT_TRUE(loop.run(pool::navigate_retry(*first, site.url("/app"))));
    auto again = acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(href(*again), site.url("/app"));  // the same page, not a fresh browser
    auto managed = loop.run(pool::manager_browser(*state, "", "chat", false));
    ASSERT_TRUE(managed);
    EXPECT_EQ(*managed, *first);

    // The browser goes away under the pool (its window closed, its process
    // ended): without launching the pool says so and forgets it...
    ASSERT_TRUE(loop.run((*first)->close()));
    auto closed = loop.run(pool::manager_browser(*state, "", "chat", false));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "the chat browser window was closed");
    EXPECT_EQ(registry().get("chat"), nullptr);

    // ...and the next acquire opens a new one on the same profile.
    auto dead = loop.run(pool::daemon_browser(manager(), "", "chat"));
    ASSERT_TRUE(dead);
    ASSERT_TRUE(loop.run((*dead)->close()));
    auto relaunched = acquire();
    ASSERT_TRUE(relaunched) << relaunched.error().message();
    EXPECT_NE(*relaunched, *dead);
    EXPECT_EQ(registry().get("chat"), *relaunched);
    EXPECT_TRUE(loop.run(pool::browser_alive(*relaunched)));
    EXPECT_TRUE(profile_running(profile("chat")));

    auto bad = loop.run(pool::acquire_browser(*state, "", "../chat", chat));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid app id '../chat'");
}

TEST_F(PoolChromium, TheWatchersHeadlessBrowserIsSharedAndClosedWithItsProfileKept)
{
    auto watcher = loop.run(pool::daemon_browser(manager(), "", "chat"));
    ASSERT_TRUE(watcher) << watcher.error().message();
    EXPECT_TRUE((*watcher)->headless());
    EXPECT_TRUE(registry().is_headless("chat"));
    ASSERT_TRUE(loop.run(pool::navigate_retry(*watcher, site.url("/app"))));

    // Every other user of the app gets the watcher's browser, on its page.
    auto shared = acquire(true);
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, *watcher);
    auto again = loop.run(pool::daemon_browser(*state, "", "chat"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *watcher);

    loop.run(pool::manager_close_browser(*state, "", "chat"));
    EXPECT_EQ(registry().get("chat"), nullptr);
    EXPECT_FALSE(registry().is_headless("chat"));
    EXPECT_TRUE(eventually([&] { return !profile_running(profile("chat")); }, 10s));
    EXPECT_TRUE(fs::is_directory(profile("chat")));
    loop.run(pool::manager_close_browser(*state, "", "chat"));  // nothing left to close
}

TEST_F(PoolChromium, OpenersOfOneAppAtOnceShareOneBrowser)
{
    auto both = loop.run([this]() -> asio::awaitable<std::pair<Result<std::shared_ptr<CdpBackend>>,
                                                              Result<std::shared_ptr<CdpBackend>>>> {
        auto ex = co_await asio::this_coro::executor;
        auto a = asio::co_spawn(ex, pool::daemon_browser(manager(), "", "chat"), asio::use_awaitable);
        auto b = asio::co_spawn(ex, pool::acquire_browser(*state, "", "chat", chat), asio::use_awaitable);
        auto first = co_await std::move(a);
        auto second = co_await std::move(b);
        co_return std::pair{std::move(first), std::move(second)};
    }());
    ASSERT_TRUE(both.first) << both.first.error().message();
    ASSERT_TRUE(both.second) << both.second.error().message();
    EXPECT_EQ(*both.first, *both.second);
    EXPECT_EQ(registry().keys().size(), 1u);
}

TEST_F(PoolChromium, ShutdownForResetClosesEveryBrowserAndForgetsTheMemory)
{
    ASSERT_TRUE(manager().save_webapp_for("", WebApp::make("chat", "Fixture Chat", site.url("/app"), "", "")));
    for (const char* app_id : {"chat", "mail"})
        ASSERT_TRUE(loop.run(pool::daemon_browser(manager(), "", app_id)));
    manager().daemons().lock()->emplace("secretary-chat", true);
    ASSERT_TRUE(profile_running(profile("chat")) && profile_running(profile("mail")));

    const auto started = std::chrono::steady_clock::now();
    loop.run(manager().shutdown_for_reset());
    // One after the other, each with its 1.5 s pause.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(registry().keys().empty());
    EXPECT_FALSE(registry().is_headless("chat"));
    EXPECT_FALSE(profile_running(profile("chat")));
    EXPECT_FALSE(profile_running(profile("mail")));
    EXPECT_TRUE(manager().daemons().lock()->empty());
    EXPECT_TRUE(manager().load().webapps.empty());
    // Nothing was saved: the file still holds the app.
    EXPECT_NE(test::read_text(manager::config_path_for(manager().data_dir(), "default")).find("\"chat\""),
              std::string::npos);
}

TEST_F(PoolChromium, AWindowHandsOverToHeadlessOnOneProfile)
{
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    test::PrivateDisplay display;
    ASSERT_TRUE(display) << "no display could be started";
    test::ScopedEnv env("DISPLAY", display.name);

    auto window = loop.run(pool::login_agent_browser(*state, "", "chat"));
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_FALSE((*window)->headless());
    EXPECT_FALSE(registry().is_headless("chat"));
    // The user signs in: the site's session cookie lands in the profile.
    ASSERT_TRUE(loop.run(pool::navigate_retry(*window, site.url("/app"))));
    ASSERT_TRUE(loop.run((*window)->eval_raw("document.cookie = 'sid=signed-in; max-age=3600; path=/'")));

    loop.run(pool::handoff_to_headless(*state, "", "chat"));
    auto headless = registry().get("chat");
    ASSERT_NE(headless, nullptr);
    EXPECT_NE(headless, *window);
    EXPECT_TRUE(headless->headless());
    EXPECT_TRUE(registry().is_headless("chat"));
    EXPECT_FALSE(loop.run(pool::browser_alive(*window)));
    ASSERT_TRUE(loop.run(pool::navigate_retry(headless, site.url("/app"))));
    auto cookie = loop.run(headless->eval_raw("document.cookie"));
    ASSERT_TRUE(cookie);
    EXPECT_EQ(*cookie, "sid=signed-in");

    // Already headless: both leave the running browser as it is.
    loop.run(pool::handoff_to_headless(*state, "", "chat"));
    loop.run(pool::ensure_background_session(*state, "", "chat"));
    EXPECT_EQ(registry().get("chat"), headless);
}

TEST_F(PoolChromium, TheBackgroundSessionReopensAClosedHeadlessBrowser)
{
    auto watcher = loop.run(pool::daemon_browser(manager(), "", "chat"));
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(loop.run((*watcher)->close()));
    loop.run(pool::ensure_background_session(*state, "", "chat"));
    auto now = registry().get("chat");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, *watcher);
    EXPECT_TRUE(loop.run(pool::browser_alive(now)));
}

TEST_F(PoolChromium, AHandOverThatCannotStartOnlyReportsIt)
{
    // A "browser" that ends at once, as a broken installation would.
    const fs::path fake = dir.path() / "broken-browser";
    test::write_text(fake, "#!/bin/sh\necho 'cannot open display' >&2\nexit 1\n");
    fs::permissions(fake, fs::perms::owner_all);
    auto broken = test_launch();
    broken.executable_path = fake.string();
    secretary::manager_of(*state)->set_browser_launch_options(broken);
    ::testing::internal::CaptureStderr();
    loop.run(pool::handoff_to_headless(*state, "", "chat"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_NE(said.find(fmt::format("secretary: headless session for chat failed to start (attempt {}): ", attempt)),
                  std::string::npos)
            << said;
    EXPECT_NE(said.find("secretary: could not open the headless session for chat after the handoff \u2014 the "
                        "daemon will keep retrying on its polls"),
              std::string::npos);
    EXPECT_EQ(registry().get("chat"), nullptr);
    EXPECT_FALSE(registry().is_headless("chat"));
}

#ifdef SECRETARY_RESET_PEER
// POST /api/reset of a running server whose Secretary holds a live browser:
// the browser is gone when the answer comes, and the process ends.
TEST(SecretaryReset, ThePostClosesALiveSecretaryBrowser)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    platform::SpawnOptions o;
    o.program = SECRETARY_RESET_PEER;
    o.args = {data.string()};
    o.env_set = {{"PELUNOX_DATA_DIR", data.string()}};  // as a manager has it (the lock file is found by it)
    o.stderr_mode = platform::Stdio::Inherit;
    auto peer = platform::Process::spawn(o);
    ASSERT_TRUE(peer) << peer.error().message();
    std::string line;
    char c;
    while (::read(peer->stdout_fd(), &c, 1) == 1 && c != '\n')
        line += c;
    ASSERT_FALSE(line.empty()) << "the server did not start";
    const auto port = static_cast<unsigned short>(std::stoi(line));
    const fs::path profile = data / "secretary" / "chat";
    ASSERT_TRUE(profile_running(profile));

    auto r = test::http_call(port, "POST", "/api/reset", {{"Content-Type", "application/json"}},
                             R"({"confirm":true})");
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(profile_running(profile));
    EXPECT_TRUE(eventually([&] {
        auto ended = peer->exit_status();
        return ended && *ended && (*ended)->success();
    }, 10s));
}
#endif

}  // namespace
}  // namespace pelunox::secretary
