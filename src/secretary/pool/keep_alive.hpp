#pragma once
// Keeping an app page live in a headless browser: a background page stops
// rendering the app's updates, so the watcher makes its page the visible,
// focused foreground tab in every cycle.

#include <memory>
#include <string_view>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary::pool {

using browser_automation::backend::CdpBackend;

// The page script that makes a document report itself visible and focused
// (once per document, marked by window.__pnPresence) and then sends the
// window a "focus" event (every run).
extern const std::string_view kPresenceScript;

// Unmasks the user agent, activates the page's target, brings it to the
// front with focus emulation and the "active" lifecycle state, registers the
// presence script for new documents and runs it in the current one, and
// moves the mouse onto the page. Every failure is ignored; a browser without
// a connection or a page session skips the rest. The registrations are kept
// by the manager of the browser's application.
Awaitable<void> keep_page_alive(SecretaryManager& manager, std::shared_ptr<CdpBackend> browser);

}  // namespace pelunox::secretary::pool
