#pragma once
// Waiting in a coroutine for the next event of a receiver, up to a
// deadline, without holding a thread: the receiver is polled, with a short
// pause when nothing is waiting.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "browser-automation/src/cdp/client.hpp"

namespace pelunox::browser_automation::cdp {

// The next event, lag notice or end; nothing when the deadline passes first.
boost::asio::awaitable<std::optional<CdpEvents::Receiver::Item>> next_event(
    CdpEvents::Receiver& events, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds pause = std::chrono::milliseconds(10));

// Suspends the coroutine for a while.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds duration);

}  // namespace pelunox::browser_automation::cdp
