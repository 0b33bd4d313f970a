#include "secretary/pool/browser_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "browser-automation/src/cdp/stale_profile.hpp"
#include "core/async.hpp"
#include "core/blocking.hpp"
#include "core/log_file.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"

namespace pelunox::secretary::pool {

using namespace std::chrono_literals;
using browser_automation::browser::BrowserProfileConfig;
using browser_automation::browser::BrowserSession;

namespace {

std::atomic<std::int64_t> navigate_settle_ms{kNavigateSettle.count()};

void say(const std::string& line) { log::warn("", line); }

// The app's browser key and profile folder, or the reason there are none.
struct AppSlot {
    std::string key;
    std::filesystem::path profile;
};

Result<AppSlot> slot_for(const SecretaryManager& manager, std::string_view company, std::string_view app_id)
{
    auto key = SecretaryManager::browser_key_for(company, app_id);
    auto profile = manager.profile_dir_for(company, app_id);
    if (!key || !profile)
        return fail(fmt::format("invalid app id '{}'", app_id));
    return AppSlot{std::move(*key), std::move(*profile)};
}

// Takes the browser out of the registry only when it is still the one
// registered (a concurrent opener may have put a fresh one there) and ends
// its engine before anyone may open the profile again: a browser that no
// longer answers must not keep the profile.
asio::awaitable<void> drop_dead(BrowserPool& pool, const std::string& key, std::shared_ptr<CdpBackend> dead)
{
    auto guard = co_await pool.key_lock(key).lock();
    if (pool.get(key) != dead)
        co_return;
    pool.take(key);
    pool.unmark_headless(key);
    auto closed = co_await dead->close();
    (void)closed;
}

// The registered browser when it still answers; a dead one leaves the pool.
asio::awaitable<std::shared_ptr<CdpBackend>> live_pooled(BrowserPool& pool, const std::string& key)
{
    auto pooled = pool.get(key);
    if (!pooled)
        co_return nullptr;
    if (co_await browser_alive(pooled))
        co_return pooled;
    co_await drop_dead(pool, key, std::move(pooled));
    co_return nullptr;
}

// Puts the browser's window on the screen and its page in front. Failures
// are passed over: the browser is usable either way.
asio::awaitable<void> bring_to_front(std::shared_ptr<CdpBackend> browser)
{
    if (browser->headless())
        co_return;
    auto page = co_await browser->session()->page_connection();
    if (!page)
        co_return;
    const auto& [client, sid] = *page;
    auto front = co_await browser_automation::browser::page_command(client, "Page.bringToFront", Json::object(), sid, 5.0);
    (void)front;
    auto window = co_await browser_automation::browser::page_command(client, "Browser.getWindowForTarget",
                                                                     Json::object(), sid, 5.0);
    if (!window || !window->result || !window->result->contains("windowId"))
        co_return;
    Json params = Json::object();
    params["windowId"] = (*window->result)["windowId"];
    params["bounds"] = Json::object({{"windowState", "normal"}});
    auto shown = co_await browser_automation::browser::browser_command(client, "Browser.setWindowBounds",
                                                                       std::move(params), 5.0);
    (void)shown;
}

struct Launch {
    bool headless = true;
    // Bring the window onto the screen: a new one always, a reused one only
    // for the agent login (other users must not pull it to the front on
    // every call).
    bool front_when_reused = false;
};

// The app's live pooled browser, else a new one on its profile, registered
// (and marked headless when it is). `label` names the app in the error.
asio::awaitable<Result<std::shared_ptr<CdpBackend>>> get_or_launch(SecretaryManager& manager, std::string company,
                                                                   std::string app_id, std::string label,
                                                                   Launch how)
{
    auto slot = slot_for(manager, company, app_id);
    if (!slot)
        co_return tl::unexpected(slot.error());
    auto& pool = manager.browsers();
    for (;;) {
        // Waits for an opener of the same app that is still launching.
        auto guard = co_await pool.key_lock(slot->key).lock();
        auto pooled = pool.get(slot->key);
        if (!pooled) {
            pool.unmark_headless(slot->key);
            auto opened = co_await open_profile_browser(slot->profile, how.headless, manager.browser_launch_options());
            if (!opened)
                co_return tl::unexpected(
                    Error(fmt::format("cannot start the {} browser: {}", label, opened.error().message())));
            // A launch that finishes after its caller gave up (a time limit
            // cancelled it) leaves no browser behind in the pool.
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
                asio::co_spawn(co_await asio::this_coro::executor, graceful_close(*opened), asio::detached);
                co_return fail(fmt::format("cannot start the {} browser: the request gave up", label));
            }
            if (how.headless)
                pool.mark_headless(slot->key);
            pool.put(slot->key, *opened);
            guard.unlock();
            co_await bring_to_front(*opened);
            co_return *opened;
        }
        guard.unlock();
        if (co_await browser_alive(pooled)) {
            if (how.front_when_reused)
                co_await bring_to_front(pooled);
            co_return pooled;
        }
        co_await drop_dead(pool, slot->key, std::move(pooled));
    }
}

Result<SecretaryManager*> live_manager(const SecretaryHandle& state)
{
    if (!secretary::manager_of(state))
        return fail("the Secretary is not available");
    return secretary::manager_of(state).get();
}

// Takes the app's browser (and its mark) out of the pool and closes it; the
// key stays locked until the browser is gone, so nothing opens the profile
// meanwhile.
asio::awaitable<void> close_pooled(SecretaryManager& manager, const std::string& key)
{
    auto& pool = manager.browsers();
    auto guard = co_await pool.key_lock(key).lock();
    auto browser = pool.take(key);
    pool.unmark_headless(key);
    if (browser)
        co_await graceful_close(std::move(browser));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> open_profile_browser(std::filesystem::path profile_dir,
                                                                          bool headless, BrowserProfileConfig base)
{
    base.user_data_dir = profile_dir.string();
    base.headless = headless;
    // A kept profile would start on the browser's new-tab page, which the
    // liveness probe rightly takes for a page that is no app's: a new
    // browser starts on a blank page instead.
    if (std::find(base.extra_args.begin(), base.extra_args.end(), "about:blank") == base.extra_args.end())
        base.extra_args.emplace_back("about:blank");
    auto session = BrowserSession::create(base);
    auto find = [profile_dir] { return browser_automation::cdp::try_attach_running(profile_dir); };
    auto running = co_await run_blocking(std::move(find));
    if (running) {
        auto attached = co_await session->attach_running(std::move(*running));
        if (attached)
            co_return std::make_shared<CdpBackend>(session, headless);
        // A browser that answers its port but not the protocol is not ours
        // to use; a new one is started instead.
    }
    auto started = co_await session->start();
    if (!started)
        co_return tl::unexpected(Error(started.error().text()));
    co_return std::make_shared<CdpBackend>(session, headless);
}

asio::awaitable<bool> browser_alive(std::shared_ptr<CdpBackend> browser)
{
    auto page = co_await browser->session()->page_connection();
    if (!page)
        co_return false;
    const auto& [client, sid] = *page;
    Json params = Json::object();
    params["expression"] = "location.href";
    params["returnByValue"] = true;
    auto reply = co_await browser_automation::browser::page_command(client, "Runtime.evaluate", std::move(params),
                                                                    sid, 5.0);
    if (!reply)
        co_return false;
    const Json result = reply->result.value_or(Json::object());
    const Json value = result.contains("result") ? result["result"].value("value", Json()) : Json();
    if (!value.is_string())
        co_return true;  // a page without an address yet still answers
    const std::string href = value.get<std::string>();
    co_return href.empty() || href == "about:blank" || href.starts_with("http://") || href.starts_with("https://");
}

std::chrono::milliseconds navigate_settle()
{
    return std::chrono::milliseconds(navigate_settle_ms.load(std::memory_order_relaxed));
}

void set_navigate_settle(std::chrono::milliseconds settle)
{
    navigate_settle_ms.store(settle.count(), std::memory_order_relaxed);
}

asio::awaitable<Result<void>> navigate_retry(std::shared_ptr<CdpBackend> browser, std::string url)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto went = co_await browser->navigate(url, false);
        (void)went;  // the address the page settles on decides, not the load report
        co_await browser_automation::cdp::pause_for(navigate_settle());
        auto href = co_await browser->eval_raw("location.href");
        if (href && href->is_string()) {
            const std::string at = href->get<std::string>();
            if (at.starts_with("http://") || at.starts_with("https://"))
                co_return Result<void>{};
        }
    }
    co_return tl::unexpected(Error("the browser window did not load " + url));
}

asio::awaitable<Result<std::shared_ptr<CdpBackend>>>
acquire_browser(SecretaryHandle state, std::string company, std::string app_id, WebAppProfile app, bool visible)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return tl::unexpected(manager.error());
    const bool headless = !visible && state.webapp_browser_headless();
    std::string label = app.title.empty() ? app_id : app.title;
    co_return co_await get_or_launch(**manager, std::move(company), std::move(app_id), std::move(label),
                                     Launch{headless});
}

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> manager_browser(SecretaryHandle state, std::string company,
                                                                     std::string app_id, bool may_launch, bool visible)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return tl::unexpected(manager.error());
    if (!may_launch) {
        auto slot = slot_for(**manager, company, app_id);
        if (!slot)
            co_return tl::unexpected(slot.error());
        auto& pool = (*manager)->browsers();
        if (!pool.get(slot->key))
            co_return tl::unexpected(Error(fmt::format("no browser session for '{}'", app_id)));
        auto live = co_await live_pooled(pool, slot->key);
        if (!live)
            co_return tl::unexpected(Error(fmt::format("the {} browser window was closed", app_id)));
        co_return live;
    }
    const bool headless = !visible && state.webapp_browser_headless();
    std::string label = app_id;
    co_return co_await get_or_launch(**manager, std::move(company), std::move(app_id), std::move(label),
                                     Launch{headless});
}

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> login_agent_browser(SecretaryHandle state, std::string company,
                                                                         std::string app_id)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return tl::unexpected(manager.error());
    std::string label = app_id;
    co_return co_await get_or_launch(**manager, std::move(company), std::move(app_id), std::move(label),
                                     Launch{false, true});
}

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> daemon_browser(SecretaryManager& manager, std::string company,
                                                                    std::string app_id)
{
    std::string label = app_id;
    co_return co_await get_or_launch(manager, std::move(company), std::move(app_id), std::move(label),
                                     Launch{true});
}

asio::awaitable<Result<std::shared_ptr<CdpBackend>>> daemon_browser(SecretaryHandle state, std::string company,
                                                                    std::string app_id)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return tl::unexpected(manager.error());
    co_return co_await daemon_browser(**manager, std::move(company), std::move(app_id));
}

asio::awaitable<void> manager_close_browser(SecretaryManager& manager, std::string company, std::string app_id)
{
    auto key = SecretaryManager::browser_key_for(company, app_id);
    if (!key)
        co_return;
    co_await close_pooled(manager, *key);
}

asio::awaitable<void> manager_close_browser(SecretaryHandle state, std::string company, std::string app_id)
{
    if (auto manager = live_manager(state))
        co_await manager_close_browser(**manager, std::move(company), std::move(app_id));
}

asio::awaitable<void> handoff_to_headless(SecretaryHandle state, std::string company, std::string app_id)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return;
    auto slot = slot_for(**manager, company, app_id);
    if (!slot) {
        say(fmt::format("secretary: headless session for {} failed to start (attempt 1): {}", app_id,
                        slot.error().message()));
        co_return;
    }
    if ((*manager)->browsers().is_headless(slot->key))
        co_return;
    co_await close_pooled(**manager, slot->key);
    auto cleared = co_await browser_automation::cdp::clear_stale_profile_lock(slot->profile);
    (void)cleared;  // a browser still holding the profile shows in the attempts below
    for (int attempt = 1; attempt <= kHandoffAttempts; ++attempt) {
        auto opened = co_await daemon_browser(**manager, company, app_id);
        if (opened)
            co_return;
        say(fmt::format("secretary: headless session for {} failed to start (attempt {}): {}", app_id, attempt,
                        opened.error().message()));
        co_await browser_automation::cdp::pause_for(kHandoffPause);
    }
    say(fmt::format("secretary: could not open the headless session for {} after the handoff \u2014 the daemon will "
                    "keep retrying on its polls",
                    app_id));
}

asio::awaitable<void> ensure_background_session(SecretaryHandle state, std::string company, std::string app_id)
{
    auto manager = live_manager(state);
    if (!manager)
        co_return;
    auto key = SecretaryManager::browser_key_for(company, app_id);
    if (key && (*manager)->browsers().is_headless(*key)) {
        auto opened = co_await daemon_browser(**manager, company, app_id);
        if (!opened)
            say(fmt::format("secretary: headless session for {} failed to start: {}", app_id,
                            opened.error().message()));
        co_return;
    }
    co_await handoff_to_headless(state, std::move(company), std::move(app_id));
}

}  // namespace pelunox::secretary::pool
