#pragma once
// The watcher of one Secretary web app: a long-running task that, every few
// seconds, reads the app's page in its pooled headless browser, keeps the
// page live and signed in, and turns new messages into inbound messages.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "connectors/types.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/watch/cycle.hpp"

namespace pelunox::secretary::daemon {

// Watches the channel's app until the app, its channel or its company's
// Secretary is switched off or gone, or the app is found signed out. Never
// fails; the caller has put the channel id into the manager's daemons, and
// the watcher takes it out again however it ends.
boost::asio::awaitable<void> run_daemon(SharedSecretary state, connectors::Channel channel);

// The watcher's waits: before every cycle, and after each navigation it
// makes.
inline constexpr std::chrono::milliseconds kCyclePause{8000};
inline constexpr std::chrono::milliseconds kNavigationPause{1400};

// How every watcher of the process waits and how long a minute of an app's
// refresh period is. The default is a timer and 60 s; only tests put in
// others, to run cycles quickly, count them and act between them.
using WatcherPause = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
struct WatcherClock {
    WatcherPause pause;  // empty: a timer
    std::chrono::milliseconds refresh_minute{60000};
};
void set_watcher_clock(WatcherClock clock);
void reset_watcher_clock();

// How many marks a watcher keeps, in memory and in its daemon-seen record.
inline constexpr std::size_t kMarksKept = 400;

// Saves the watcher's marks (the newest kMarksKept, oldest first) and last
// rows as the app's daemon-seen record, and clears its dirty flag.
void save_marks(SecretaryManager& manager, WatcherState& watcher);

}  // namespace pelunox::secretary::daemon
