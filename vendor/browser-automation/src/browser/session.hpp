#pragma once
// One automated browser: how the session reaches it (start, connect,
// attach_running), the page targets it knows with the protocol session of
// each, the page it drives (the active target), and the page operations
// built on them. Held by shared handle; the tasks it starts keep their own.
//
// Every operation is a coroutine that runs on its caller's executor; the
// connection and the session's event listener live on the executor that
// connected. Each mutable part sits behind its own asynchronous lock, held
// for one copy or one map operation and never while a command waits.
//
//   auto session = BrowserSession::create(profile);
//   co_await session->start();
//   co_await session->navigate("http://127.0.0.1:8000/");
//   auto summary = co_await session->get_browser_state_summary(false, std::nullopt);

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser-automation/src/browser/profile_config.hpp"
#include "browser-automation/src/browser/session_error.hpp"
#include "browser-automation/src/browser/views.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "browser-automation/src/cdp/types.hpp"
#include "core/async_rwlock.hpp"

namespace pelunox::browser_automation::browser {

namespace asio = boost::asio;

// A value behind an asynchronous lock, taken for one copy or one change.
template <typename T>
class AsyncSlot {
public:
    asio::awaitable<T> copy()
    {
        auto guard = co_await lock_.read();
        co_return value_;
    }
    // Runs `change` on the value under the write lock; `change` must not wait.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&, T&>> with(F change)
    {
        auto guard = co_await lock_.write();
        co_return change(value_);
    }
    AsyncRwLock& lock() { return lock_; }
    T& unguarded() { return value_; }

private:
    AsyncRwLock lock_;
    T value_{};
};

// The last lifecycle event seen for a frame ("Page.lifecycleEvent").
struct LifecycleMark {
    std::string name;
    std::string loader_id;
    double timestamp = 0;
};

// What a click or a typing step acts on: an element number of the latest
// snapshot, or a CSS selector.
using ElementTarget = std::variant<size_t, std::string>;

class BrowserSession : public std::enable_shared_from_this<BrowserSession> {
public:
    // A session with no browser yet.
    static std::shared_ptr<BrowserSession> create(BrowserProfileConfig config);

    const std::string& id() const { return id_; }

    // The connection, when the session has one and its slot is not busy.
    std::shared_ptr<cdp::CdpClient> cdp();

    // --- Reaching a browser and letting it go ---
    // Each of the three does nothing when the session is already connected.
    asio::awaitable<SessionResult<void>> start();
    // `endpoint`: a "ws://" or "wss://" URL, or the base of the browser's
    // HTTP endpoint, which is asked for the WebSocket URL.
    asio::awaitable<SessionResult<void>> connect(std::string endpoint);
    asio::awaitable<SessionResult<void>> attach_running(cdp::LaunchedChrome handle);
    // Ends a browser this session started (an adopted one keeps running),
    // closes the connection and forgets the browser's targets. A browser
    // that was asked to close is given up to `exit_wait` to end by itself
    // first (LaunchedChrome::end).
    asio::awaitable<void> stop(std::chrono::milliseconds exit_wait = std::chrono::milliseconds(0));

    // --- Targets ---
    // (target id, protocol session id) of the named target or the active
    // one, attaching first when the session has no protocol session for it.
    asio::awaitable<SessionResult<std::pair<std::string, std::string>>> get_or_create_cdp_session(
        std::optional<std::string> target_id = std::nullopt);
    asio::awaitable<std::optional<std::string>> active_target();
    // Page, lifecycle and network events on a new protocol session; failures
    // are passed over.
    asio::awaitable<void> enable_page_monitoring(std::string session_id);
    // Follows the browser's target events on a receiver taken now.
    void spawn_event_listener(std::shared_ptr<cdp::CdpClient> client, asio::any_io_executor ex);

    asio::awaitable<std::vector<TabInfo>> list_tabs();
    asio::awaitable<SessionResult<PageInfo>> get_page_info();
    // A new tab on `url`, attached, monitored and made the active one.
    asio::awaitable<SessionResult<std::string>> create_tab(std::string url);
    asio::awaitable<SessionResult<void>> close_tab(std::string target_id);
    // Makes a known page target the active one.
    asio::awaitable<SessionResult<void>> switch_tab(std::string target_id);

    // --- The active page ---
    // Loads the URL and waits (at most `timeout_secs`) for its load event.
    asio::awaitable<SessionResult<void>> navigate(std::string url, double timeout_secs = 30);
    // "Runtime.evaluate" on the active page: the reply's result object.
    asio::awaitable<SessionResult<Json>> evaluate(std::string expression, bool return_by_value, bool await_promise);
    asio::awaitable<SessionResult<BrowserStateSummary>> get_browser_state_summary(
        bool include_screenshot, std::optional<dom::SerializedDomState> previous);
    // The last summary, until a click or a navigation makes it stale.
    asio::awaitable<std::optional<BrowserStateSummary>> cached_summary();
    asio::awaitable<void> invalidate_dom_cache();

    // --- Input (interaction.cpp) ---
    asio::awaitable<SessionResult<std::string>> take_screenshot();  // PNG bytes
    asio::awaitable<SessionResult<void>> click_coordinate(int32_t x, int32_t y);
    asio::awaitable<SessionResult<void>> touch_click_coordinate(int32_t x, int32_t y);
    // Scrolls the element into view and clicks its centre; gives the
    // element's tag name.
    asio::awaitable<SessionResult<std::string>> click_element(ElementTarget target);
    // Focuses the element, puts the caret at its end and inserts the text.
    asio::awaitable<SessionResult<void>> type_into(ElementTarget target, std::string text);

    // --- For the DOM service and diagnostics ---
    asio::awaitable<std::unordered_map<std::string, cdp::TargetInfo>> targets();
    asio::awaitable<std::unordered_map<std::string, std::string>> session_ids();
    asio::awaitable<std::optional<LifecycleMark>> lifecycle(std::string frame_id);
    // The isolated script world that holds the numbered elements of the
    // latest snapshot of a target (the page's own scripts cannot see it).
    asio::awaitable<std::optional<int64_t>> marks_context(std::string target_id);
    asio::awaitable<void> set_marks_context(std::string target_id, std::optional<int64_t> context_id);

    // The connection and the protocol session of a target (the active one
    // when none is named).
    asio::awaitable<SessionResult<std::pair<std::shared_ptr<cdp::CdpClient>, std::string>>> page_connection(
        std::optional<std::string> target_id = std::nullopt);

    // Initialisation of a fresh connection (called by connect).
    asio::awaitable<SessionResult<void>> initialize(std::shared_ptr<cdp::CdpClient> client);

private:
    explicit BrowserSession(BrowserProfileConfig config);
    void spawn_listener(std::shared_ptr<cdp::CdpEvents::Receiver> events, asio::any_io_executor ex);
    asio::awaitable<void> listen(std::shared_ptr<cdp::CdpEvents::Receiver> events);
    asio::awaitable<void> on_target_event(const cdp::CdpEvent& event);
    asio::awaitable<void> resync_targets(std::shared_ptr<cdp::CdpClient> client);
    asio::awaitable<void> forget_targets();
    // Drops a target that is gone; another page becomes active when it was.
    asio::awaitable<void> forget_target(std::string target_id);
    asio::awaitable<bool> connected();

    std::string id_;
    AsyncSlot<BrowserProfileConfig> profile_;
    AsyncSlot<std::shared_ptr<cdp::CdpClient>> client_;
    AsyncSlot<std::optional<cdp::LaunchedChrome>> launched_;
    AsyncSlot<std::unordered_map<std::string, cdp::TargetInfo>> targets_;
    AsyncSlot<std::unordered_map<std::string, std::string>> session_ids_;
    AsyncSlot<std::optional<std::string>> active_;
    AsyncSlot<std::map<std::string, LifecycleMark>> lifecycle_;
    AsyncSlot<std::optional<BrowserStateSummary>> last_summary_;
    AsyncSlot<std::map<std::string, int64_t>> marks_;
    // Targets that were closed or destroyed: an event about one that arrives
    // late (chromium reports a closing page's last changes after it answered
    // the close) never lists it again. Target ids are not reused.
    AsyncSlot<std::unordered_set<std::string>> ended_;
};

// A page target is one whose type is exactly "page" or "tab".
bool is_page_target(const cdp::TargetInfo& target);

// Commands through a connection. Arguments are taken before the first
// suspension, so temporaries at the call site are safe.
asio::awaitable<tl::expected<cdp::CdpResponse, cdp::CdpError>> browser_command(
    const std::shared_ptr<cdp::CdpClient>& client, const char* method, Json params,
    std::optional<double> timeout_secs = std::nullopt);
asio::awaitable<tl::expected<cdp::CdpResponse, cdp::CdpError>> page_command(
    const std::shared_ptr<cdp::CdpClient>& client, const char* method, Json params, const std::string& session_id,
    std::optional<double> timeout_secs = std::nullopt);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string to_base64(const std::string& bytes);

// "Page.enable", "Page.setLifecycleEventsEnabled" and "Network.enable" on a
// protocol session of this connection, one after the other; failures are
// passed over.
asio::awaitable<void> enable_monitoring_on(const std::shared_ptr<cdp::CdpClient>& client,
                                           const std::string& session_id);

}  // namespace pelunox::browser_automation::browser
