// The executable's ways out close the Secretary's app browsers: a manager
// told to stop over POST /api/shutdown or by Ctrl-C, and the web role's
// in-process backend stopped by Ctrl-C, each with a signed-in app whose
// headless chromium the start-up opened and whose page its watcher loaded. (The desktop's Quit is in
// desktop_xvfb_test.cpp, which has the display.)

#include <gtest/gtest.h>

#include <signal.h>

#include "app/probe.hpp"
#include "desktop/secretary_app.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::desktop_test;
using namespace std::chrono_literals;

namespace {

enum class Stop { ShutdownRequest, CtrlC };

struct Case {
    const char* role;
    Stop stop;
    const char* said;  // what the role prints on its way out
};

TEST(SecretaryShutdown, EveryWayOutClosesTheAppBrowsers)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    const Case cases[] = {
        {"manager", Stop::ShutdownRequest, ""},
        {"manager", Stop::CtrlC, "Shutting down the manager \xE2\x80\x94 closing the Secretary's background browsers..."},
        {"web", Stop::CtrlC, "Shutting down..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.stop == Stop::CtrlC ? " / Ctrl-C" : " / POST /api/shutdown"));
        test::TempDir dir;
        const fs::path data = dir.path() / "data";
        SecretaryApp app(data, dir.path() / "tools");
        const auto port = test::free_port();
        const std::string p = std::to_string(port);
        std::vector<std::pair<std::string, std::string>> env = {{"PELUNOX_DATA_DIR", data.string()}, app.browser()};
        std::vector<std::string> args = {c.role, "--port", p};
        if (std::string_view(c.role) == "web") {
            args.push_back("--no-browser");
            env.emplace_back("PELUNOX_NO_DAEMON", "1");  // the backend runs in this process
        }
        Child role(PELUNOX_BIN, args, env);
        // The watcher loads the page after its first pause (8 s).
        ASSERT_TRUE(eventually([&] { return app.page_loaded(); }, 60s)) << role.output();
        ASSERT_TRUE(app.browser_running());
        ASSERT_TRUE(eventually([&] { return !app::raw_exchange("127.0.0.1", port,
                                                               "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                               "Connection: close\r\n\r\n",
                                                               2000)
                                                  .empty(); },
                               30s))
            << role.output();

        const auto asked = std::chrono::steady_clock::now();
        if (c.stop == Stop::ShutdownRequest) {
            auto answer = app::raw_exchange("127.0.0.1", port,
                                            "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                            "Connection: close\r\n\r\n",
                                            5000);
            EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
        } else {
            ::kill(role.pid(), SIGINT);
        }
        auto status = role.wait(10s);
        ASSERT_TRUE(status) << "still running 10 s after being told to stop:\n" << role.output();
        EXPECT_EQ(status->code, 0) << role.output();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
        EXPECT_NE(role.output().find(c.said), std::string::npos) << role.output();
        // The browser's helper processes go a moment after the browser.
        EXPECT_TRUE(app.browser_gone(2s)) << role.output();
        EXPECT_FALSE(fs::exists(data / "manager.lock"));
    }
}

}  // namespace
