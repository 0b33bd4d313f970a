// The embedded UI runtime and the engine's profile across processes: this
// binary runs itself as the child process (EngineChildHelper.Run, which does
// nothing unless PELUNOX_ENGINE_CHILD names what to do).

#include <cstdio>

#include <signal.h>

#include <fstream>

#include "browser-automation/src/browser/profile_config.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "browser_agent/engine_fixture.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

// An unset variable reads as an empty string, so callers can't tell unset from empty. Run relies
// on this to skip itself when no command was given.
std::string env_or(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(EngineChildHelper, Run)
{
    auto what = env_or("PELUNOX_ENGINE_CHILD");
    if (what.empty())
        GTEST_SKIP() << "only run as a child of the runtime tests";
    if (what == "no-display") {
        spawn_embedded_ui_runtime();
        // The runtime thread reports and ends; this process goes on.
        std::this_thread::sleep_for(3s);
        // The parent test looks for "handle=none still serving" in this line, so it has to be
        // printed after the wait, when the runtime thread has had time to fail.
        std::printf("handle=%s still serving\n", app_handle() ? "some" : "none");
        return;
    }
    if (what == "display-lost") {
        // As a manager: the runtime on the display it was given, a browser
        // of the Secretary's kind, and the hook that ends such browsers.
        spawn_embedded_ui_runtime();
        // The handle appears some time after the spawn call returns, so it is polled for instead
        // of read once.
        ASSERT_TRUE(desktop_test::eventually([] { return app_handle() != nullptr; }, 30s));
        // The hook is set before the launch, so there is no moment in which a browser runs and a
        // lost display would not end it.
        on_display_lost([] { browser_automation::cdp::end_every_launched_browser(); });
        browser_automation::browser::BrowserProfileConfig profile;
        profile.user_data_dir = env_or("PELUNOX_ENGINE_DATA");
        profile.launch_timeout_secs = 60;
        auto launched = browser_automation::cdp::launch_chrome_blocking(browser_automation::browser::launch_config_for(profile));
        ASSERT_TRUE(launched) << launched.error().text();
        std::printf("chromium=%u\n", launched->pid);
        // Stdout is fully buffered when it isn't a terminal, and this branch never returns to
        // flush it. Without the flush the parent would wait for the pid until its time is up.
        std::fflush(stdout);
        // The lost display ends this process.
        for (;;)
            std::this_thread::sleep_for(1h);
    }
    // The two branches above start the runtime themselves and never get here; only "clear" and
    // "browse" do.
    PELUNOX_NEED_RUNTIME();
    // Any value but "persist", an unset one included, means a profile that isn't kept. The "clear"
    // branch doesn't use this flag and asks for the persistent profile outright.
    bool persistent = env_or("PELUNOX_ENGINE_MODE") == "persist";
    std::filesystem::path data = env_or("PELUNOX_ENGINE_DATA");
    if (what == "clear") {
        // A cookie and a stored value, then the browser data cleared as the
        // settings do it (engine and live profile, then the folder), then a
        // new cookie that must outlive this process.
        auto engine = run(NativeWebviewBackend::get_or_create(true, data));
        ASSERT_TRUE(engine) << engine.error().message();
        (void)run((*engine)->navigate(env_or("PELUNOX_ENGINE_URL") + "/set-cookie", false));
        auto stored = run((*engine)->eval_js("localStorage.setItem('k', 'v'); document.cookie"));
        // This shows that there is something to clear. Without it the empty readings further down
        // would also pass on a profile that never held the cookie.
        ASSERT_EQ(text_of(stored), "JS result: \"pelunox_probe=kept\"");
        EngineSlot slot;
        slot.set(std::make_shared<NativeBrowserAdapter>(NativeBrowserAdapter{*engine, true}));
        ASSERT_TRUE(clear_engine_data(slot, data));
        // The folder goes only after clear_engine_data has dealt with the live profile, and is
        // back, empty, before the engine is asked for again.
        std::filesystem::remove_all(data / "browser-data");
        std::filesystem::create_directories(data / "browser-data");
        auto again = run(NativeWebviewBackend::get_or_create(true, data));
        ASSERT_TRUE(again) << again.error().message();
        auto page = run((*again)->navigate(env_or("PELUNOX_ENGINE_URL") + "/cookie", false));
        std::printf("after-clear=[%s]\n", text_of(page).c_str());
        // With both stores empty the script joins an empty cookie string, "|" and the null of a
        // missing key, which gives "|null". A cookie or stored value that survived would show on
        // its side of the bar.
        auto left = run((*again)->eval_js("document.cookie + '|' + localStorage.getItem('k')"));
        std::printf("left=[%s]\n", text_of(left).c_str());
        (void)run((*again)->eval_js("document.cookie = 'later=1; Max-Age=86400; Path=/'"));
        // Max-Age makes the cookie set above a lasting one; a session cookie would not be expected
        // after a restart. The result of this wait is ignored: after a timeout the child goes on,
        // and the parent's next run decides.
        desktop_test::eventually(
            [&] {
                std::error_code ec;
                // On failure file_size returns the largest unsigned value, which is greater than
                // 0, so it is the test of ec that rejects a missing file. The && makes sure ec is
                // read after the call has set it.
                return std::filesystem::file_size(data / "browser-data" / "cookies.sqlite", ec) > 0 && !ec;
            },
            10s);
        // A database file that isn't empty doesn't prove that the newest cookie is in it, hence
        // one more second before the process ends.
        std::this_thread::sleep_for(1s);
        return;
    }
    // "browse": one page in the engine with the given profile.
    auto engine = run(NativeWebviewBackend::get_or_create(persistent, data));
    ASSERT_TRUE(engine) << engine.error().message();
    auto page = run((*engine)->navigate(env_or("PELUNOX_ENGINE_URL"), false));
    ASSERT_TRUE(page) << page.error().message();
    std::printf("page=[%s]\n", page->c_str());
    // The cookie store writes behind the page: give it its moment.
    if (persistent)
        desktop_test::eventually(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(data / "browser-data" / "cookies.sqlite", ec) > 0 && !ec;
            },
            10s);
    std::this_thread::sleep_for(1s);
}

// Runs EngineChildHelper.Run with these settings and returns its whole
// output; the child has to end, and to end well.
std::string run_child(const std::vector<std::pair<std::string, std::string>>& env)
{
    // The filter limits the child to the helper. Without it the child would also run the tests
    // that call run_child, and start children of its own.
    desktop_test::Child child(PELUNOX_TEST_BINARY, {"--gtest_filter=EngineChildHelper.Run"}, env);
    auto status = child.wait(120s);
    // ASSERT macros need a function that returns void, so failures are recorded with EXPECT and
    // the output still goes back to the caller.
    EXPECT_TRUE(status.has_value()) << "the child did not end within 120 s:\n" << child.output();
    if (status) {
        EXPECT_TRUE(status->success()) << "the child ended with code " << status->code << ", signal " << status->signal
                                       << ":\n"
                                       << child.output();
    }
    return child.output();
}

TEST(EngineRuntime, WithoutADisplayTheRuntimeSaysSoOnceAndTheProcessGoesOn)
{
    auto out = run_child({{"PELUNOX_ENGINE_CHILD", "no-display"}, {"DISPLAY", ""}});
    const std::string line =
        "pelunox: embedded UI runtime unavailable (cannot open display: (DISPLAY is not set)) — browser tools are "
        "disabled in this process.\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and last match are at the same place only if the line occurs once. Both would be
    // npos if it were missing, so this needs the check above.
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    EXPECT_NE(out.find("handle=none still serving"), std::string::npos) << out;
    // A skipped helper also exits with success, but isn't counted as passed; this line shows that
    // it really ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(EngineRuntime, ACookieSurvivesARestartOnlyWithThePersistentProfile)
{
    if (!desktop_test::on_path("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    test::PageServer server;
    for (const char* mode : {"persist", "anonymous"}) {
        // Each mode gets its own folder, so the anonymous runs can't find what the persistent ones
        // stored.
        test::TempDir data;
        // Each call is a whole process from start to end, so a cookie can get from one call to the
        // next only through the data folder.
        auto browse = [&](const char* path) {
            return run_child({{"PELUNOX_ENGINE_CHILD", "browse"},
                              {"PELUNOX_ENGINE_MODE", mode},
                              {"PELUNOX_ENGINE_DATA", data.path().string()},
                              {"PELUNOX_ENGINE_URL", server.url(path)}});
        };
        auto set = browse("/set-cookie");
        ASSERT_NE(set.find("cookie set"), std::string::npos) << set;
        auto read = browse("/cookie");
        bool kept = std::string(mode) == "persist";
        // One comparison covers both directions: the cookie must be there for "persist" and must
        // be absent for "anonymous".
        EXPECT_EQ(read.find("cookies=[pelunox_probe=kept]") != std::string::npos, kept) << mode << "\n" << read;
        EXPECT_EQ(std::filesystem::exists(data.path() / "browser-data"), kept) << mode;
    }
}

TEST(EngineRuntime, ClearingTheDataEmptiesTheLiveProfileAndLaterCookiesAreKept)
{
    if (!desktop_test::on_path("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    test::PageServer server;
    test::TempDir data;
    // The child adds "/set-cookie" and "/cookie" to this address itself, so it is passed without a
    // path.
    auto cleared = run_child({{"PELUNOX_ENGINE_CHILD", "clear"},
                              {"PELUNOX_ENGINE_DATA", data.path().string()},
                              {"PELUNOX_ENGINE_URL", server.url("")}});
    EXPECT_NE(cleared.find("cookies=[]"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("left=[JS result: \"|null\"]"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("[  PASSED  ] 1 test"), std::string::npos) << cleared;
    auto read = run_child({{"PELUNOX_ENGINE_CHILD", "browse"},
                           {"PELUNOX_ENGINE_MODE", "persist"},
                           {"PELUNOX_ENGINE_DATA", data.path().string()},
                           {"PELUNOX_ENGINE_URL", server.url("/cookie")}});
    // The closing bracket right after later=1 matters: the cleared cookie must not have come back
    // from disk beside the new one.
    EXPECT_NE(read.find("cookies=[later=1]"), std::string::npos) << read;
}

// Whether the process runs and is not a zombie.
bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The line reads like "4711 (chromium) S 1 ...". The name may itself hold spaces and
    // parentheses, so the search is for the last one; here it is at index 14 and the state letter
    // at 16.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(EngineRuntime, LosingTheDisplayEndsTheBrowsersTheProcessStarted)
{
    if (!desktop_test::on_path("Xvfb") || !std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "Xvfb or chromium is not installed";
    // Held in an optional so that the display can be taken away in the middle of the test.
    std::optional<desktop_test::XServer> x;
    x.emplace();
    ASSERT_TRUE(x->display());
    test::TempDir data;
    // run_child waits for the end of its child, but here the display has to go while the child is
    // running, so the child is handled directly.
    desktop_test::Child child(PELUNOX_TEST_BINARY, {"--gtest_filter=EngineChildHelper.Run"},
                              {{"PELUNOX_ENGINE_CHILD", "display-lost"},
                               {"DISPLAY", x->name()},
                               {"PELUNOX_ENGINE_DATA", (data.path() / "profile").string()}});
    ASSERT_TRUE(desktop_test::eventually([&] { return child.count("chromium=") > 0; }, 120s)) << child.output();
    auto out = child.output();
    pid_t browser = static_cast<pid_t>(std::stol(out.substr(out.find("chromium=") + 9)));
    // Without a browser that runs now, finding it gone later would prove nothing.
    ASSERT_TRUE(running(browser));
    x.reset();
    // Only the end of the child is required, not a successful one. Its branch loops forever, so
    // the end has to come from the lost display.
    ASSERT_TRUE(child.wait(60s)) << child.output();
    EXPECT_TRUE(desktop_test::eventually([&] { return !running(browser); }, 30s));
    // Cleans up after a failed expectation. The negative number addresses the process group with
    // that id instead of a single process.
    if (running(browser))
        ::kill(-browser, SIGKILL);
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter
