#pragma once
// Instance shares: the requests this installation sends about shares
// (connect to another installation's share, answer a request to its own,
// end a connection, list the connections) and what it does with the
// answers that grant, deny or end a connection.

#include <filesystem>
#include <string>

#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_entries {

// Each request is queued on the live session and returns at once: "bridge
// not connected" without one, "bridge send failed" once its writer ended.
// Answers come later as frames from the relay.

// Asks to connect to the share with this key, as this installation.
Result<void> request_connect(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                             const std::string& share_key);
// The owner's answer to a pending request.
Result<void> confirm_connection(connectors::ConnectorManager& connectors, const std::string& request_id,
                                bool approved);
// Ends a requester's connection to this installation's share, then gives
// the share a new API secret (and, on the live session, entries with it).
Result<void> disconnect_remote(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                               const std::string& requester_service);
Result<void> list_connections(connectors::ConnectorManager& connectors);

// The "share.connect" frame for this installation's configuration.
Json share_connect_frame(const std::filesystem::path& data_dir, const std::string& share_key);

// "share.connect_granted": the owner's share becomes known and the active
// remote, as long as a connection was asked for; an unasked grant changes
// nothing.
void handle_share_granted(RelayContext& ctx, const Json& frame);
// "share.connect_denied": the request is answered.
void handle_share_denied(RelayContext& ctx, const Json& frame);
// "share.disconnected": remote mode ends when the ended connection is the
// one it works against.
void handle_share_disconnected(RelayContext& ctx, const Json& frame);

}  // namespace pelunox::bridge_entries
