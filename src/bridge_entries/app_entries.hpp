#pragma once
// The app-API entries this manager asks the relay for, and what a share
// change does to a live session.
//
// The relay may offer an entry only after the session asked for it: each
// entry.request is noted before it goes out and an entry.assigned is taken
// only against a noted request of that name. The notes belong to one
// session and are forgotten when it starts and when it ends, so an entry
// the relay offers unasked is never stored and nothing relayed on it
// reaches the local API.

#include <filesystem>
#include <optional>
#include <string>

#include "connectors/bridge.hpp"
#include "connectors/manager.hpp"
#include "core/error.hpp"

namespace pelunox::bridge_entries {

// Notes and queues the two entry.request frames (the "api" webhook and the
// "stream" socket) with the share's API secret; false without a live
// session.
bool request_app_entries(connectors::BridgeRegistry& registry, const std::string& secret);
// Takes the noted request of that name; false when none is waiting.
bool take_entry_request(connectors::BridgeRegistry& registry, const std::string& name);
// Forgets every noted request (a session starts or ends).
void forget_entry_requests(connectors::BridgeRegistry& registry);
// The secret of the latest entries asked for in the live session, if any.
std::optional<std::string> requested_secret(connectors::BridgeRegistry& registry);

// After the share settings changed: on a live session, asks for the
// app-API entries when the share needs them and they are missing or carry
// an older secret, and publishes the share at once (a share this session
// advertised is published as not shareable once disabled, so its key stops
// finding it). Without a session nothing is sent: the next session
// advertises.
void share_changed(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors);

// Gives the share a new API secret, so that whoever held the old one (a
// requester whose connection was ended) can no longer call through it, and
// on a live session asks for fresh entries with it and publishes.
Result<void> rotate_share_secret(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors);

}  // namespace pelunox::bridge_entries
