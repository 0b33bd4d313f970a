#pragma once
// The watcher of one Secretary web app: a long-running task that, every few
// seconds, reads the app's page in its pooled headless browser, keeps the
// page live and signed in, and turns new messages into inbound messages.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/forward.hpp"
#include "connectors/types.hpp"
#include "secretary/watch/cycle.hpp"

namespace pelunox::secretary::daemon {

// Watches the channel's app until the app, its channel or its company's
// Secretary is switched off or gone, or the app is found signed out. Never
// fails; the caller has put the channel id into the manager's daemons.
boost::asio::awaitable<void> run_daemon(std::shared_ptr<app::AppState> state, connectors::Channel channel);

}  // namespace pelunox::secretary::daemon
