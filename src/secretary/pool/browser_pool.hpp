#pragma once
// The Secretary's live app browsers: opening a browser on an app's profile
// folder, the liveness probe, the retried navigation, the graceful close,
// and the pooled browsers of the manual and agent logins, the watcher and
// the other users of an app's browser. The registry of open browsers is
// secretary::BrowserRegistry, held by the manager, keyed by
// SecretaryManager::browser_key_for (one browser per profile folder).
//
// Every operation takes the registry's locks for one lookup, insertion or
// removal only. Opening a browser for a key is serialised per key, so two
// users of one app never start two browsers on one profile.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/browser_registry.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::pool {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// The registry of live app browsers; the manager holds the process's one.
using BrowserPool = secretary::BrowserRegistry;

// A browser on the profile folder: the one still running there when it
// answers (and is this user's browser on this profile), else a new one,
// headless or with a window. `base` gives the other launch options.
Awaitable<Result<std::shared_ptr<CdpBackend>>>
open_profile_browser(std::filesystem::path profile_dir, bool headless,
                     browser_automation::browser::BrowserProfileConfig base = {});

// Whether the browser still answers: "location.href" within 5 s gives
// "about:blank", an http(s) address, or no text.
Awaitable<bool> browser_alive(std::shared_ptr<CdpBackend> browser);

// Sends the page to the URL up to three times, each followed by a 2.5 s
// settle, until "location.href" is an http(s) address.
Awaitable<Result<void>> navigate_retry(std::shared_ptr<CdpBackend> browser, std::string url);

// Closes the browser as secretary::graceful_close says.
using secretary::graceful_close;

// The app's browser from the pool when it still answers; otherwise the dead
// one leaves the pool and the app's browser is opened anew (headless unless
// the debug setting browser_headless is off or `visible` asks for a
// window). The browser stays in the pool when the caller lets go of it.
// Errors name the app by its title: "cannot start the {title} browser: ...".
Awaitable<Result<std::shared_ptr<CdpBackend>>> acquire_browser(SecretaryHandle state, std::string company,
                                                               std::string app_id, WebAppProfile app,
                                                               bool visible = false);

// The app's pooled browser: a live one is reused; otherwise, when
// `may_launch`, the browser is opened on the app's profile (headless only
// when the debug setting asks for it and `visible` does not; a new window
// is brought onto the screen) and registered. Without launching: "no browser
// session for '{id}'" when the pool has none, "the {id} browser window was
// closed" when the pooled one no longer answers (it leaves the pool). A
// failed launch: "cannot start the {id} browser: {reason}".
Awaitable<Result<std::shared_ptr<CdpBackend>>> manager_browser(SecretaryHandle state, std::string company,
                                                               std::string app_id, bool may_launch = true,
                                                               bool visible = false);

// The app's pooled browser for the agent login, its window kept on the
// screen: reused or opened (with a window) as manager_browser does, and
// brought to the front each time.
Awaitable<Result<std::shared_ptr<CdpBackend>>> login_agent_browser(SecretaryHandle state, std::string company,
                                                                   std::string app_id);

// The watcher's browser, shared with every other user of the app: the
// registered browser when it still answers; otherwise the stale entry goes
// and a headless browser is opened on the app's profile, registered and
// marked headless. An empty company is the default company.
Awaitable<Result<std::shared_ptr<CdpBackend>>> daemon_browser(SecretaryManager& manager, std::string company,
                                                              std::string app_id);
Awaitable<Result<std::shared_ptr<CdpBackend>>> daemon_browser(SecretaryHandle state, std::string company,
                                                              std::string app_id);

// Takes the app's browser out of the pool (and its headless mark) and, when
// there was one, closes it gracefully. The profile folder stays.
Awaitable<void> manager_close_browser(SecretaryManager& manager, std::string company, std::string app_id);
Awaitable<void> manager_close_browser(SecretaryHandle state, std::string company, std::string app_id);

// Moves a signed-in app from its visible browser to its headless one on the
// same profile. Nothing happens when the app's browser already runs
// headless. Otherwise the pooled browser is closed, the profile's stale lock
// cleared, and the headless browser opened in up to 4 attempts 1.5 s apart;
// failures are only written to standard error (the watcher retries on its
// polls).
Awaitable<void> handoff_to_headless(SecretaryHandle state, std::string company, std::string app_id);

// Makes the app run in its headless pooled browser: the hand-over when a
// visible browser holds the profile, else the headless browser is reused or
// opened. Failures are only written to standard error.
Awaitable<void> ensure_background_session(SecretaryHandle state, std::string company, std::string app_id);

// How long navigate_retry lets a page settle after each attempt.
inline constexpr std::chrono::milliseconds kNavigateSettle{2500};
// The settle navigate_retry waits: kNavigateSettle unless set otherwise for
// this process (the tests' local pages are settled once they have loaded).
std::chrono::milliseconds navigate_settle();
void set_navigate_settle(std::chrono::milliseconds settle);
// The hand-over's attempts at the headless browser and the pause after each
// failed one.
inline constexpr int kHandoffAttempts = 4;
inline constexpr std::chrono::milliseconds kHandoffPause{1500};

}  // namespace pelunox::secretary::pool
