// Against Debian's chromium, headless: launch, commands on a page session,
// re-attach and the end of the whole process tree.
#include <unistd.h>

#include <gtest/gtest.h>

#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "browser-automation/src/cdp/listener_owner.hpp"
#include "browser-automation/src/cdp/port_file.hpp"
#include "core/async.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

namespace fs = std::filesystem;

BrowserLaunchConfig chromium_config(const fs::path& profile)
{
    BrowserLaunchConfig config;
    config.user_data_dir = profile.string();
    config.launch_timeout_secs = 60;
    if (::getuid() == 0)
        config.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
    return config;
}

TEST(Chromium, LaunchEvaluateScreenshotAndKill)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    LoopThread runner;
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    auto launched = runner.run(launch_chrome(chromium_config(profile)));
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_TRUE(launched->ws_url.starts_with("ws://127.0.0.1:")) << launched->ws_url;

    auto client = runner.run(CdpClient::connect(launched->ws_url, 30.0));
    ASSERT_TRUE(client) << client.error().text();
    Json create = Json::object();
    create["url"] = "data:text/html,<p>hello</p>";
    auto created = runner.run((*client)->send("Target.createTarget", create));
    ASSERT_TRUE(created) << created.error().text();
    const std::string page = created->result->at("targetId").get<std::string>();
    Json attach = Json::object();
    attach["targetId"] = page;
    attach["flatten"] = true;
    auto attached = runner.run((*client)->send("Target.attachToTarget", attach));
    ASSERT_TRUE(attached) << attached.error().text();
    const std::string session = attached->result->at("sessionId").get<std::string>();

    auto sum = runner.run((*client)->evaluate("1+1", session, true, false));
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(sum->at("result").at("value"), 2);

    auto png = runner.run((*client)->capture_screenshot(session, "png", std::nullopt, false));
    ASSERT_TRUE(png) << png.error().text();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // A second handle on the same profile adopts the running browser.
    auto again = try_attach_running(profile);
    auto active = read_devtools_active_port(profile);
    ASSERT_TRUE(again) << (active ? std::to_string(active->port) : "no port file") << " "
                       << listener_is_own_browser(active ? active->port : 0, profile.string());
    EXPECT_FALSE(again->child);
    EXPECT_EQ(again->pid, 0u);
    EXPECT_EQ(again->ws_url, launched->ws_url);
    again->kill_tree();  // not ours to end
    EXPECT_TRUE(runner.run((*client)->evaluate("2", session, true, false)));

    launched->kill_tree();
    EXPECT_TRUE(test::processes_gone({profile.string()}));
    // The connection's end is noticed.
    for (int i = 0; i < 50 && !(*client)->closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runner.run((*client)->send("Browser.getVersion", Json::object())).error().text(),
              "WebSocket closed while awaiting response");

    // The browser is gone, its port file names a dead port: cleared.
    if (fs::exists(profile / "DevToolsActivePort")) {
        EXPECT_FALSE(try_attach_running(profile));
        EXPECT_FALSE(fs::exists(profile / "DevToolsActivePort"));
    }
    EXPECT_FALSE(try_attach_running(profile));
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
