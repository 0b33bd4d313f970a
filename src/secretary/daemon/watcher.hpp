#pragma once
// The watcher of one Secretary web app: a long-running task that, every few
// seconds, reads the app's page in its pooled headless browser, keeps the
// page live and signed in, and turns new messages into inbound messages.

#include <chrono>
#include <cstddef>
#include <memory>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/watch/cycle.hpp"

namespace pelunox::secretary::daemon {

// Watches the channel's app until the app, its channel or its company's
// Secretary is switched off or gone, or the app is found signed out. Never
// fails; the caller has put the channel id into the manager's daemons, and
// the watcher takes it out again however it ends.
Awaitable<void> run_daemon(SharedSecretary state, connectors::Channel channel);

// The watcher's waits: before every cycle, and after each navigation it
// makes. How they are waited is the application's own (see
// SecretaryManager::watcher_clock).
inline constexpr std::chrono::milliseconds kCyclePause{8000};
inline constexpr std::chrono::milliseconds kNavigationPause{1400};

// How many marks a watcher keeps, in memory and in its daemon-seen record.
inline constexpr std::size_t kMarksKept = 400;

// Saves the watcher's marks (the newest kMarksKept, oldest first) and last
// rows as the app's daemon-seen record, and clears its dirty flag.
void save_marks(SecretaryManager& manager, WatcherState& watcher);

}  // namespace pelunox::secretary::daemon
