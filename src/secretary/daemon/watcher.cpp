#include "secretary/daemon/watcher.hpp"

#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/self_peer.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network/session_material.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/pool/keep_alive.hpp"
#include "secretary/watch/inbound.hpp"
#include "secretary/watch/signin.hpp"

namespace pelunox::secretary::daemon {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace detail {

// Takes the channel id out of the manager's daemons when the watcher ends,
// whichever way it ends, so that a later start can watch the channel again.
class DaemonEntry {
public:
    DaemonEntry(SecretaryManager& manager, std::string channel_id)
        : manager_(manager), channel_id_(std::move(channel_id))
    {
    }
    DaemonEntry(const DaemonEntry&) = delete;
    DaemonEntry& operator=(const DaemonEntry&) = delete;
    ~DaemonEntry() { manager_.daemons().lock()->erase(channel_id_); }

private:
    SecretaryManager& manager_;
    std::string channel_id_;
};

}  // namespace detail

namespace {

// Cycles between two cadence navigations.
constexpr std::uint64_t kCadenceCycles = 30;

asio::awaitable<void> pause(const SecretaryManager& manager, std::chrono::milliseconds d)
{
    if (auto other = manager.watcher_clock().pause) {
        co_await other(d);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

enum class CycleEnd { Next, Stop };

// The refresh period of an app, saturating rather than wrapping.
std::uint64_t refresh_period_ms(std::uint64_t minutes, std::chrono::milliseconds minute)
{
    const auto unit = static_cast<std::uint64_t>(minute.count());
    if (unit != 0 && minutes > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::numeric_limits<std::uint64_t>::max();
    return minutes * unit;
}

asio::awaitable<void> navigate_home(const SecretaryManager& manager, CdpBackend& browser, WatcherState& w)
{
    (void)co_await browser.navigate(w.profile.home_url, false);
    co_await pause(manager, kNavigationPause);
    w.cycles_since_navigation = 0;
    w.navigated_this_cycle = true;
}

// The cadence navigation (the first cycle, then every 30th), then the
// app's own refresh period.
asio::awaitable<void> navigate_on_schedule(const SecretaryManager& manager, CdpBackend& browser, const WebApp& app,
                                           WatcherState& w)
{
    w.navigated_this_cycle = false;
    if (w.cycles_since_navigation >= kCadenceCycles)
        co_await navigate_home(manager, browser, w);
    ++w.cycles_since_navigation;
    if (app.refresh_minutes == 0)
        co_return;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              w.last_reload);
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0)) <
        refresh_period_ms(app.refresh_minutes, manager.watcher_clock().refresh_minute))
        co_return;
    co_await navigate_home(manager, browser, w);
    w.last_reload = std::chrono::steady_clock::now();
}

// The Secretary's own identity in the app, saved on the app alone; the
// cycle goes on with the record it read, so it counts from the next cycle.
asio::awaitable<void> learn_self_peer(SecretaryManager& manager, std::shared_ptr<CdpBackend> browser,
                                      const skills::Skill& skill, const WatcherState& w)
{
    auto peer = co_await adapter::read_self_peer(std::move(browser), skill);
    if (!peer)
        co_return;
    (void)manager.update_webapp(w.company, w.app_id, [&](WebApp& app) { app.self_peer = *peer; });
    log::linef("secretary", "{} self peer resolved: {}", w.app_id, *peer);
}

// The app's session token, kept in the secrets store; only its length is
// ever logged.
asio::awaitable<void> learn_session_token(SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                          const skills::Skill& skill, const WatcherState& w)
{
    auto material = co_await network::read_session_material(std::move(browser), skill);
    auto token = adapter::primary_token(material);
    if (!token)
        co_return;
    const std::size_t length = token->size();
    (void)secretary::manager_of(state)->set_session_auth(state.secrets(), w.company, w.app_id, std::move(*token));
    log::linef("secretary", "{} session auth resolved ({} chars)", w.app_id, length);
}

// One cycle after the pause. Stop ends the watcher.
asio::awaitable<CycleEnd> run_cycle(const SharedSecretary& state, const connectors::Channel& channel, WatcherState& w)
{
    SecretaryManager& manager = *secretary::manager_of(*state);
    if (!manager.load_for(w.company).enabled)
        co_return CycleEnd::Stop;
    auto stored = state->connectors->channels().lock()->get(channel.id);
    if (!stored || !stored->enabled)
        co_return CycleEnd::Stop;
    auto app = manager.webapp_for(w.company, w.app_id);
    if (!app)
        co_return CycleEnd::Stop;
    if (app->status != login_status::kConnected)
        co_return CycleEnd::Next;
    auto browser = co_await pool::daemon_browser(manager, w.company, w.app_id);
    if (!browser)
        co_return CycleEnd::Next;

    co_await navigate_on_schedule(manager, **browser, *app, w);
    co_await pool::keep_page_alive(manager, *browser);
    if (w.start_app.auth != "public" &&
        co_await watch_sign_in(state, *browser, w) == SignInWatch::SignedOut)
        co_return CycleEnd::Stop;

    auto skill = adapter::find_adapter_skill(*state, *app);
    if (skill && app->self_peer.empty())
        co_await learn_self_peer(manager, *browser, *skill, w);
    if (skill && app->session_auth.empty())
        co_await learn_session_token(*state, *browser, *skill, w);
    co_await detect_inbound(state, *browser, *app, skill, channel, w);
    if (w.marks_dirty)
        save_marks(manager, w);
    co_return CycleEnd::Next;
}

asio::awaitable<void> watch(SharedSecretary state, connectors::Channel channel)
{
    SecretaryManager& manager = *secretary::manager_of(*state);
    WatcherState w;
    std::tie(w.company, w.app_id) = channel_owner(manager, channel);
    if (w.app_id.empty())
        co_return;
    auto start_app = manager.webapp_for(w.company, w.app_id);
    if (!start_app)
        co_return;
    w.start_app = std::move(*start_app);
    w.profile = WebAppProfile::from(w.start_app);
    DaemonSeen seen = manager.load_daemon_seen_for(w.company, w.app_id);
    w.inbox_unseen = seen.last.empty() && seen.seen.empty();
    w.marks = std::move(seen.seen);
    w.last_rows = std::move(seen.last);
    w.last_reload = std::chrono::steady_clock::now();

    for (;;) {
        co_await pause(manager, kCyclePause);
        if (co_await run_cycle(state, channel, w) == CycleEnd::Stop)
            co_return;
    }
}

}  // namespace

void save_marks(SecretaryManager& manager, WatcherState& watcher)
{
    watcher.marks_dirty = false;
    if (watcher.marks.size() > kMarksKept)
        watcher.marks.erase(watcher.marks.begin(),
                            watcher.marks.begin() + static_cast<std::ptrdiff_t>(watcher.marks.size() - kMarksKept));
    DaemonSeen record;
    record.last = watcher.last_rows;
    record.seen = watcher.marks;
    (void)manager.save_daemon_seen_for(watcher.company, watcher.app_id, record);
}

asio::awaitable<void> run_daemon(SharedSecretary state, connectors::Channel channel)
{
    detail::DaemonEntry entry(*secretary::manager_of(*state), channel.id);
    const std::string channel_id = channel.id;
    try {
        co_await watch(state, std::move(channel));
    } catch (const std::exception& e) {
        log::linef("secretary", "watcher of {} stopped: {}", channel_id, e.what());
    }
}

}  // namespace pelunox::secretary::daemon
