#pragma once
// Starting and stopping the Secretary's app watchers: one watcher per
// channel, the reconciliation of every company's channels, staff member,
// workspaces and team rooms with its configuration, and closing the app
// browsers when the manager stops or a company's Secretary is switched off.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/awaitable.hpp"
#include "secretary/core/browser_registry.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::daemon {

// Starts the channel's watcher on `ex` unless the channel is unknown, its
// company's Secretary is off or a watcher for it is registered. Returns at
// once.
void spawn_daemon(Executor ex, const SharedSecretary& state, std::string_view channel_id);

// Brings every company's Secretary in line with its configuration and
// starts the watchers of connected browser apps (their browsers, profile
// sweeps and watchers run in tasks spawned on `ex`).
void ensure_running(Executor ex, const SharedSecretary& state);

// Closes every app browser of the manager's registry, whatever company or
// spelling of it the browser was opened under; finishes within about 10 s.
Awaitable<void> shutdown_all(SecretaryManager& manager);

// Closes the browsers of one company's apps; finishes within about 10 s.
Awaitable<void> shutdown_company(SecretaryManager& manager, std::string_view company);

// How long the shutdowns wait for their browsers' graceful closes.
inline constexpr std::chrono::seconds kCloseLimit{10};

// Browsers already taken out of the registry, with their browser keys.
using TakenBrowsers = std::vector<std::pair<std::string, std::shared_ptr<CdpBackend>>>;

// Closes the browsers gracefully, all at once, waiting at most `limit` for
// them together. A browser still closing then is ended with its process
// tree (found by the lock its profile folder holds), so that no abandoned
// close leaves a browser running.
Awaitable<void> close_browsers(const SecretaryManager& manager, TakenBrowsers browsers,
                               std::chrono::milliseconds limit = kCloseLimit);

}  // namespace pelunox::secretary::daemon
