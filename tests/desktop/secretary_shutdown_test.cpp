// The executable's ways out close the Secretary's app browsers: a manager
// told to stop over POST /api/shutdown or by Ctrl-C, and the web role's
// in-process backend stopped by Ctrl-C, each with a signed-in app whose
// headless chromium the start-up opened and whose page its watcher loaded;
// and a manager whose display goes away under it, once a chat turn's
// browser has put its UI runtime on that display. (The desktop's Quit is in
// desktop_xvfb_test.cpp.)

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "app/probe.hpp"
#include "desktop/secretary_app.hpp"
#include "desktop/xvfb_support.hpp"
#include "protect/protect.hpp"
#include "support/plugged_app.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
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
    // Each case has a data folder, a port and an app of its own; they run
    // side by side, so that their watchers' first pauses overlap.
    auto run_case = [](const Case& c) {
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
            // With the credential of this user's, which the role made.
            auto token = protect::read_api_token();
            ASSERT_TRUE(token);
            auto answer = app::raw_exchange("127.0.0.1", port,
                                            "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                            "Authorization: Bearer " +
                                                *token + "\r\nConnection: close\r\n\r\n",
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
    };
    std::vector<std::thread> runs;
    for (const auto& c : cases)
        runs.emplace_back(run_case, std::cref(c));
    for (auto& t : runs)
        t.join();
}

// Whether the process has the toolkit loaded: its UI runtime is on the display.
bool maps_toolkit(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libgtk-3") != std::string::npos)
            return true;
    return false;
}

TEST(SecretaryShutdown, ALostDisplayEndsTheManagerAndTheSignedInAppsBrowser)
{
    if (!fs::exists("/usr/bin/chromium") || !on_path("Xvfb"))
        GTEST_SKIP() << "chromium or Xvfb is not installed";
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    // Whatever happens below, no browser of this data folder outlives the test.
    struct Sweep {
        std::string folder;
        ~Sweep() { (void)test::kill_processes_with(folder); }
    } sweep{"--user-data-dir=" + data.string()};
    std::optional<XServer> x;
    x.emplace();
    ASSERT_TRUE(x->display()) << "Xvfb is installed but did not start";

    SecretaryApp app(data, dir.path() / "tools", SecretaryApp::Page::Messenger);
    test::ChatProvider model("openai");
    std::string provider;
    {
        auto state = test::plugged_app(data);
        provider = model.register_with(*state);
    }
    // The turn's browser call starts the manager's UI runtime on the display.
    model.script(test::ModelCall{"browser", {{"operation", "open"}, {"url", app.url("/elsewhere")}}});
    model.script(test::ModelCall{"final_answer", {{"answer", "done"}}});
    // Should the watcher ask about a change on the page, nothing came in.
    model.answer_side("You are a precise event classifier", [](const std::string&) {
        return std::string(R"({"incoming": false})");
    });

    const auto port = test::free_port();
    // The test's calls carry the credential the manager keeps where this
    // process's user does.
    test::remember_api_token_file(port, test::api_token_file());
    // The page the turn opens is served on this machine, which the model's
    // browser reaches by default.
    Child manager(PELUNOX_BIN, {"manager", "--port", std::to_string(port)},
                  {{"PELUNOX_DATA_DIR", data.string()}, {"DISPLAY", x->name()}, app.browser()});
    // The watcher loads the signed-in messenger after its first pause (8 s).
    ASSERT_TRUE(eventually([&] { return app.page_loaded() && app.browser_running(); }, 60s)) << manager.output();
    ASSERT_TRUE(eventually([&] { return test::health_ok(port); }, 30s)) << manager.output();

    auto session = test::http_call(port, "POST", "/api/sessions", {}, "{}", true);
    ASSERT_EQ(session.status, 200u) << session.body;
    Json chat{{"session_id", Json::parse(session.body)["id"]},
              {"content", "Open the page."},
              {"provider_id", provider},
              {"model_id", "test-model"},
              {"enabled_memory", false}};
    auto asked = test::http_call(port, "POST", "/api/chat", {}, chat.dump(), true);
    ASSERT_LT(asked.status, 300u) << asked.body;
    ASSERT_TRUE(eventually([&] { return model.steps_taken() >= 2 && maps_toolkit(manager.pid()); }, 120s))
        << manager.output();
    ASSERT_TRUE(app.browser_running());

    x.reset();
    auto status = manager.wait(60s);
    ASSERT_TRUE(status) << "the manager outlived its display:\n" << manager.output();
    EXPECT_NE(status->code, 0) << manager.output();
    EXPECT_TRUE(app.browser_gone(10s)) << manager.output();
    EXPECT_TRUE(test::processes_gone({"--user-data-dir=" + data.string()}, 10s));
}

}  // namespace
