// One web-app watcher cycle that needs no model call (the fixture messenger
// signed in, its skill learned, nothing new on the page) against a bare
// "Runtime.evaluate" of the skill's observer script on the same page of
// Debian's headless chromium, alternated in one run: the watcher is held in
// its pause while the bare evaluation is timed, then let through one cycle.
// Prints the medians, the ratio (goal: at most 3, and at most 300 ms a
// cycle) and the load.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/watch/inbound.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The watcher waits in its pause before cycle n until `allowed` exceeds n;
// `entered` counts the pauses begun, with the time each began and ended.
struct Gate {
    std::atomic<int> allowed{1};
    std::atomic<int> entered{0};
    std::vector<Clock::time_point> began = std::vector<Clock::time_point>(256);
    std::vector<Clock::time_point> ended = std::vector<Clock::time_point>(256);
};

template <typename F>
bool wait_until(F done, std::chrono::milliseconds limit = 60s)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(200us);
    }
    return done();
}

}  // namespace

int watcher_cycle_bench_main(int, char**)
{
    if (!test::chromium::installed()) {
        std::printf("chromium is not installed\n");
        return 0;
    }
    // Cycles 2 to 29: after the first cycle's navigation and before the next.
    constexpr int kWarm = 2, kRounds = 25;
    test::TempDir dir;
    test::ScriptedServer site;
    test::messenger::serve(site);

    auto state = app::AppState::new_in_dir(dir.path() / "data");
    test::chromium::use_for_the_pool(*state);
    secretary::SecretaryManager& manager = *secretary::manager_of(*state);
    auto app = secretary::WebApp::make("chat", "Chat", test::messenger::page_url(site, "rows=3"), "protected", "user");
    app.status = "connected";
    test::messenger::install_skill(*state, "default", "chat");
    // The conversations on the page were published before.
    secretary::DaemonSeen seen;
    seen.last = {{"5501", {"Hello there", "09:00"}}, {"5502", {"See you tomorrow", "09:05"}},
                 {"5503", {"Thanks a lot", "09:10"}}};
    for (const auto& [row, last] : seen.last)
        seen.seen.push_back(secretary::daemon::publish_mark(row, last.second, last.first));
    if (!manager.save_webapp_for("", app) || !manager.save_daemon_seen_for("", "chat", seen) ||
        !secretary::channels_api::create_channel(*state->connectors, "", app)) {
        std::fprintf(stderr, "cannot set up the app\n");
        return 1;
    }

    auto gate = std::make_shared<Gate>();
    manager.set_watcher_clock({.pause = [gate](std::chrono::milliseconds d) -> asio::awaitable<void> {
        if (d != secretary::daemon::kCyclePause)
            co_return;  // the navigation of the first cycle
        const int n = gate->entered.load();
        gate->began[n] = Clock::now();
        gate->entered = n + 1;
        asio::steady_timer tick(co_await asio::this_coro::executor);
        while (gate->allowed.load() <= n) {
            tick.expires_after(100us);
            co_await tick.async_wait(asio::use_awaitable);
        }
        gate->ended[n] = Clock::now();
    }});

    LoopThread loop;
    const std::string channel_id = *secretary::channel_id_for("", "chat");
    auto channel = state->connectors->channels().lock()->get(channel_id);
    manager.daemons().lock()->emplace(channel_id, true);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(loop.executor(), secretary::daemon::run_daemon(state, *channel),
                   [finished](std::exception_ptr) { *finished = true; });

    // The first cycle opens the browser, navigates and learns the self peer.
    if (!wait_until([&] { return gate->entered.load() >= 2; })) {
        std::fprintf(stderr, "the first cycle did not end\n");
        return 1;
    }
    auto browser = manager.browsers().get("chat");
    auto skill = secretary::adapter::find_adapter_skill(*state, *manager.webapp_for("", "chat"));
    auto observer = skill ? secretary::adapter::observer_install_js(*skill) : std::nullopt;
    if (!browser || !observer) {
        std::fprintf(stderr, "no browser or no observer script\n");
        return 1;
    }
    auto client = browser->session()->cdp();
    auto page = loop.run(browser->session()->get_or_create_cdp_session());
    if (!client || !page) {
        std::fprintf(stderr, "no page session\n");
        return 1;
    }
    const std::string session_id = page->second;

    std::vector<double> cycle_ms, bare_ms;
    int failed = 0;
    const double load_before = bench::load_average();
    for (int i = 0; i < kWarm + kRounds; ++i) {
        const int n = gate->entered.load();  // the watcher waits in pause n - 1
        const double bare = bench::time_ms([&] {
            auto r = loop.run(client->evaluate(*observer, session_id, true, true));
            failed += !r;
        });
        gate->allowed = n;
        if (!wait_until([&] { return gate->entered.load() > n; })) {
            std::fprintf(stderr, "cycle %d did not end\n", n);
            return 1;
        }
        const double cycle = std::chrono::duration<double, std::milli>(gate->began[n] - gate->ended[n - 1]).count();
        if (i >= kWarm) {
            cycle_ms.push_back(cycle);
            bare_ms.push_back(bare);
        }
    }
    const double cycle = bench::median(cycle_ms), bare = bench::median(bare_ms);
    std::printf("watcher cycle (no model call) vs bare evaluate of its observer script, median of %d alternated "
                "rounds (load %.2f -> %.2f)\n",
                kRounds, load_before, bench::load_average());
    std::printf("  watcher cycle: %8.2f ms (goal: at most 300)\n  bare eval:     %8.2f ms\n  ratio:         %8.2f "
                "(goal: at most 3)\n",
                cycle, bare, cycle / bare);

    // The Secretary switched off ends the watcher at its next cycle.
    (void)manager.update_config("", [](secretary::SecretaryConfig& c) -> Result<void> {
        c.enabled = false;
        return {};
    });
    gate->allowed = 1 << 20;
    wait_until([&] { return finished->load(); }, 10s);
    loop.run(manager.shutdown_for_reset());
    if (failed)
        std::fprintf(stderr, "%d evaluations failed\n", failed);
    return failed ? 1 : 0;
}
