#pragma once
// One private Xvfb of 3840x2160 split into two monitors, with a GTK window
// that records what reaches it, started in its own session bus
// (dbus-run-session) so that its accessibility elements can be read; and a
// computer-tool turn whose consent answer the test chooses.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "computer_use/input.hpp"
#include "core/async.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/temp_dir.hpp"
#include "tools/computer.hpp"

namespace pelunox::computer_use {

using desktop_test::Child;
using desktop_test::eventually;
using desktop_test::XServer;
using namespace std::chrono_literals;

inline std::string run_tool(const std::string& display, std::vector<std::string> args)
{
    platform::SpawnOptions o;
    o.program = args.front();
    o.args.assign(args.begin() + 1, args.end());
    o.env_set = {{"DISPLAY", display}};
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(20)});
    return r ? r->out.text() + r->err.text() : r.error().message();
}

// One Xvfb with its recording window for the whole suite: starting GTK
// per test would cost more than the tests.
class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!desktop_test::on_path("Xvfb") || !desktop_test::on_path("xdotool") || !desktop_test::on_path("xrandr") ||
            !desktop_test::on_path("dbus-run-session"))
            return;
        server_ = new XServer("3840x2160x24");
        if (!server_->display())
            return;
        display_ = new test::ScopedEnv("DISPLAY", server_->name());
        run_tool(server_->name(), {"xrandr", "--setmonitor", "left", "1920/508x2160/286+0+0", "screen"});
        run_tool(server_->name(), {"xrandr", "--setmonitor", "right", "1920/508x2160/286+1920+0", "none"});
        // The window's session bus starts the accessibility bus on demand;
        // this process reads the window's elements through the same bus.
        window_ = new Child("dbus-run-session",
                            {"--", "sh", "-c", "echo \"bus=$DBUS_SESSION_BUS_ADDRESS\"; exec \"$0\"", INPUT_WINDOW},
                            {{"DISPLAY", server_->name()}});
        eventually([] { return window_->count("ready") > 0; }, 10s);
        std::string out = window_->output();
        if (auto at = out.find("bus="); at != std::string::npos)
            bus_ = new test::ScopedEnv("DBUS_SESSION_BUS_ADDRESS", out.substr(at + 4, out.find('\n', at) - at - 4));
        // GTK keeps a new window within one monitor; this one must span both.
        run_tool(server_->name(), {"xdotool", "search", "--name", "input-recorder", "windowsize", "3840", "2160"});
        eventually(
            [] {
                return run_tool(server_->name(), {"xdotool", "search", "--name", "input-recorder",
                                                  "getwindowgeometry"})
                           .find("Geometry: 3840x2160") != std::string::npos;
            },
            5s);
    }
    static void TearDownTestSuite()
    {
        delete window_;
        delete bus_;
        delete display_;
        delete server_;
        window_ = nullptr;
        bus_ = nullptr;
        display_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!window_ || window_->count("ready") == 0)
            GTEST_SKIP() << "Xvfb, xdotool, xrandr or the recording window is not available";
        seen_ = window_->output().size();
    }

    // What the window wrote since the test (or the last call) began.
    std::string fresh()
    {
        std::string all = window_->output();
        std::string out = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return out;
    }
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 5s)
    {
        size_t from = seen_;
        return eventually([&] { return window_->output().find(needle, from) != std::string::npos; }, limit, 20ms);
    }
    std::string pointer() { return run_tool(server_->name(), {"xdotool", "getmouselocation", "--shell"}); }
    std::string last_text()
    {
        std::string all = window_->output();
        auto at = all.rfind("\ntext ");
        if (at == std::string::npos)
            return {};
        auto end = all.find('\n', at + 1);
        return all.substr(at + 6, end - at - 6);
    }
    void clear_entry()
    {
        ASSERT_TRUE(input::click(1000, 17, "left", 3));
        (void)input::key_sequence("ctrl+a BackSpace", {});
        std::this_thread::sleep_for(200ms);
        fresh();
    }

    static inline XServer* server_ = nullptr;
    static inline test::ScopedEnv* display_ = nullptr;
    static inline test::ScopedEnv* bus_ = nullptr;
    static inline Child* window_ = nullptr;
    size_t seen_ = 0;
};



struct ToolTurn {
    tools::Tools tools = tools::Tools::make({}, nullptr, "s", "m");
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::string> answer = std::make_shared<std::string>("Allow");
    CancelToken turn;

    ToolTurn()
    {
        tools.interrupt = std::make_shared<std::atomic<bool>>(false);
        tools.questions = std::make_shared<tools::AskUser>(
            [asked = asked, answer = answer](const std::string& q, const std::vector<std::string>& options,
                                             const std::string& kind) -> std::optional<std::vector<std::string>> {
                EXPECT_EQ(options, (std::vector<std::string>{"Allow", "Deny"}));
                EXPECT_EQ(kind, "guard");
                asked->push_back(q);
                return std::vector<std::string>{*answer};
            });
    }
    std::string call(const std::string& op, Json args = Json::object())
    {
        CancelToken t = turn;
        return block_on(tools::computer::run(tools, op, std::move(args), [t] { t.cancel(); }));
    }
};

}  // namespace pelunox::computer_use
