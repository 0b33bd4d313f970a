#pragma once
// Default capabilities of a channel, chosen by the name of its connector
// kind: fixed sets for the built-in webhook, bridge-entry and Secretary
// kinds, the capabilities a plugin declares in its connector.toml for a kind
// it provides, and a generic message set for everything else.
// (Channel::discovered builds a new channel with them.)

#include "connectors/capabilities.hpp"
#include "connectors/types.hpp"
#include "plugins/forward.hpp"

namespace pelunox::connectors {

// Reads only the channel's `connector`; never fails. The plugins of
// `plugins` (none when null) are asked for the kinds they declare; a
// plugin's connector.toml is read anew on every call.
ChannelCapabilities discover_capabilities(const Channel& channel, const plugins::PluginManager* plugins = nullptr);

}  // namespace pelunox::connectors
