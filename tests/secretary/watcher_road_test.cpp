// A message written on the fixture messenger's page reaches a staff
// member's desk: the watcher reads it in Debian's chromium, the Secretary's
// model (a scripted provider on 127.0.0.1) names its sender, and the real
// inbound road (router, pacer, queue, dispatch) gives it to the member,
// whose turn runs on another scripted provider.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "inbound/road.hpp"
#include "input_rules/decision_trail.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/watch/inbound.hpp"
#include "staff/staff_store.hpp"
#include "staff/turn_world.hpp"
#include "stores/provider_store.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::secretary::watcher_road {
namespace {

using daemon::publish_mark;
using daemon::run_daemon;

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using staff::testing::final_answer;
using staff::testing::ModelScript;

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 60s)
{
    return test::eventually(std::forward<F>(done), limit);
}

// Cycles begun; while `hold` is set the watcher stays in its pause before
// the next cycle (and says so in `holding`), so the test can act between
// two cycles.
std::atomic<int> cycles_begun{0};
std::atomic<bool> hold{false};
std::atomic<bool> holding{false};

asio::awaitable<void> wait_ms(std::chrono::milliseconds d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> quick_pause(std::chrono::milliseconds d)
{
    if (d == daemon::kCyclePause) {
        ++cycles_begun;
        while (hold) {
            holding = true;
            co_await wait_ms(5ms);
        }
        holding = false;
    }
    co_await wait_ms(20ms);
}

TEST(WatcherRoad, AMessageOnTheAppPageReachesTheStaffMembersDesk)
{
    if (!test::chromium::installed())
        GTEST_SKIP() << "chromium is not installed";
    staff::testing::StaffWorld w;
    test::chromium::use_for_the_pool(*w.app);
    SecretaryManager& manager = *secretary::manager_of(*w.app);
    manager.set_watcher_clock({.pause = quick_pause});
    // The Secretary's own model, on a provider of its own.
    test::ScriptedServer secretary_model;
    {
        auto providers = w.app->providers().lock();
        auto provider = providers->create_provider("openai", secretary_model.url("/v1"), "sk-secretary");
        ASSERT_TRUE(provider);
        ASSERT_TRUE(providers->add_model(provider->id, "reader", "Reader"));
    }
    staff::StaffWriteRequest secretary;
    secretary.name = "secretary";
    secretary.title = "Secretary";
    secretary.model = "reader";
    ASSERT_TRUE(w.app->staff().lock()->update("secretary", secretary));
    w.member("ana", [](staff::StaffWriteRequest& r) { r.model = "good"; });

    // The signed-in app, its skill, and the conversations the watcher had
    // already seen before this start.
    test::ScriptedServer site;
    test::messenger::serve(site);
    WebApp app = WebApp::make("chat", "Chat", test::messenger::page_url(site, "rows=2"), "protected", "user");
    app.status = "connected";
    ASSERT_TRUE(manager.save_webapp_for("", app));
    test::messenger::install_skill(*w.app, "default", "chat");
    DaemonSeen seen;
    seen.last = {{"5501", {"Hello there", "09:00"}}, {"5502", {"See you tomorrow", "09:05"}}};
    for (const auto& [row, last] : seen.last)
        seen.seen.push_back(publish_mark(row, last.second, last.first));
    ASSERT_TRUE(manager.save_daemon_seen_for("", "chat", seen));
    ASSERT_TRUE(channels_api::create_channel(*w.app->connectors, "", app));
    const std::string channel_id = *channel_id_for("", "chat");
    w.app->connectors->channels().lock()->update(channel_id, [](connectors::Channel& c) {
        c.routing.mode = "staff";
        c.routing.default_staff = "ana";
        return true;
    });

    inbound::start_inbound_road(w.state, nullptr, w.app->connectors->subscribe_inbound(), 1s);
    secretary_model.push(test::plain_answer(
        R"({"incoming": true, "peer": "+989121110001", "text": "Is my order ready?", "name": "Ali Rezaei"})"));
    w.model.step(final_answer("Asked the kitchen."));

    LoopThread watchers;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto channel = w.app->connectors->channels().lock()->get(channel_id);
    manager.daemons().lock()->emplace(channel_id, true);
    asio::co_spawn(watchers.executor(), run_daemon(w.app, *channel), [ended](std::exception_ptr) { *ended = true; });

    auto page = [&](const std::string& js) {
        auto browser = manager.browsers().get("chat");
        if (!browser)
            return Json();
        auto v = watchers.run(browser->eval_raw(js));
        return v ? *v : Json();
    };
    // The message arrives between two cycles, once the page observer runs.
    ASSERT_TRUE(eventually([&] { return page("window.__pnObserver === true && !!window.fx") == Json(true); }));
    hold = true;
    const bool between = eventually([&] { return holding.load(); });
    page("fx.receive('5501', 'Is my order ready?'); 1");
    hold = false;
    ASSERT_TRUE(between);

    ASSERT_TRUE(eventually([&] { return w.model.requests(ModelScript::Kind::Step).size() >= 1; }));
    const std::string task = w.model.requests(ModelScript::Kind::Step)[0].dump();
    EXPECT_NE(task.find("New inbound message\\nFrom: +989121110001 (display name: Ali Rezaei)\\n"
                        "On: channel \\\"Chat\\\" (channel id: secretary-chat)\\n\\nIs my order ready?"),
              std::string::npos);

    // One message, not two: the inbox scans of the next cycles know it, and
    // the conversations the watcher had seen before stay unpublished.
    const int after = cycles_begun.load() + 3;
    ASSERT_TRUE(eventually([&] { return cycles_begun.load() >= after; }));
    int held = 0, at_desk = 0;
    for (const auto& e : w.app->decision_trail->recent(channel_id, 100)) {
        held += e.decision == "debounced";
        at_desk += e.decision == "direct" && e.note.starts_with("desk of ana");
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(at_desk, 1);
    int readings = 0;
    for (const auto& r : secretary_model.requests())
        readings += r.body.find("You are a precise event classifier") != std::string::npos;
    EXPECT_EQ(readings, 1);

    ASSERT_TRUE(manager.update_config("", [](SecretaryConfig& c) -> Result<void> {
        c.enabled = false;
        return {};
    }));
    EXPECT_TRUE(eventually([&] { return ended->load(); }));
    watchers.run(manager.shutdown_for_reset());
}

}  // namespace
}  // namespace pelunox::secretary::watcher_road
