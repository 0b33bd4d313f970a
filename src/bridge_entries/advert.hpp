#pragma once
// The share advertisement: what this installation tells the relay about
// itself, sent when a session connects and whenever the relay assigns an
// app-API entry.

#include <filesystem>

#include "bridge_config/config.hpp"
#include "connectors/bridge.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_entries {

// True when the share is enabled, or the maker-hosted relay is enabled under
// a per-user service ("pelunox_u...").
bool should_advertise(const bridge_config::BridgeConfig& cfg);

// The "share.publish" frame for the configuration and the entries known.
Json share_publish_frame(const bridge_config::BridgeConfig& cfg, const std::string& system_id,
                         const connectors::BridgeRegistry& registry);

// Mints a missing share key and API secret of an enabled share (saved once),
// then queues the frame on the live session, if any.
void publish_share(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry);

}  // namespace pelunox::bridge_entries
