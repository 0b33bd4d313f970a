#pragma once
// The Secretary's live app browsers: opening a browser on an app's profile
// folder, the liveness probe, the retried navigation and the graceful close.
// The registry of open browsers is secretary::BrowserRegistry, held by the
// manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "secretary/core/browser_registry.hpp"
#include "core/error.hpp"

namespace pelunox::secretary::pool {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// The registry of live app browsers; the manager holds the process's one.
using BrowserPool = secretary::BrowserRegistry;

// A browser on the profile folder: the one still running there when it
// answers (and is this user's browser on this profile), else a new one,
// headless or with a window. `base` gives the other launch options.
asio::awaitable<Result<std::shared_ptr<CdpBackend>>> open_profile_browser(
    std::filesystem::path profile_dir, bool headless, browser_automation::browser::BrowserProfileConfig base = {});

// Whether the browser still answers: "location.href" within 5 s gives
// "about:blank", an http(s) address, or no text.
asio::awaitable<bool> browser_alive(std::shared_ptr<CdpBackend> browser);

// Sends the page to the URL up to three times, each followed by a 2.5 s
// settle, until "location.href" is an http(s) address.
asio::awaitable<Result<void>> navigate_retry(std::shared_ptr<CdpBackend> browser, std::string url);

// Asks the browser to close ("Browser.close", at most 4 s), waits 1.5 s and
// closes the engine (its session, and the browser it started).
asio::awaitable<void> graceful_close(std::shared_ptr<CdpBackend> browser);

// How long navigate_retry lets a page settle after each attempt.
inline constexpr std::chrono::milliseconds kNavigateSettle{2500};

}  // namespace pelunox::secretary::pool
