#pragma once
// The channels of signed-in Secretary web apps ("secretary-webapp"): built
// from the app records, routed to the staff member "secretary", with
// capabilities taken from the app's trained actions and watched inputs.

#include <functional>
#include <string_view>

#include "connectors/capabilities.hpp"
#include "connectors/forward.hpp"
#include "core/error.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::connectors {
class ConnectorManager;
}

namespace pelunox::secretary::channels_api {

// The connector kind of Secretary app channels.
inline constexpr std::string_view kConnector = "secretary-webapp";

// The hand-over of apps that run at network level: makes the app's own
// channel and answers true, or answers false for an app that runs in a
// browser. The network-app runtime installs it; until then (and in
// processes without it) every app gets a browser channel.
using NetworkHandOver = std::function<bool(std::string_view company, const WebApp& app)>;
void set_network_hand_over(NetworkHandOver hand_over);

// An app the hand-over takes gets its network channel and nothing else.
// Otherwise: creates the app's channel, routed to the Secretary, or updates
// it in place: title, workspace, config {"webapp", "company", "home_url"},
// capabilities and enabled are set; connector, routing, allow list, state,
// connection, ignore list and builtin stay (a channel kept from a sign-out
// comes back as the user left it). Fails only for an app id that cannot
// form a channel id.
Result<void> create_channel(connectors::ConnectorManager& connectors, std::string_view company, const WebApp& app);

// Removes the channel (the store is written even when it held none) and
// forgets its watcher registration. An empty id does nothing.
void remove_channel(connectors::ConnectorManager& connectors, SecretaryManager& manager, std::string_view channel_id);

// Switches the channel off and forgets nothing else: for an app that was
// signed out, whose next sign-in enables the same channel again. A missing
// channel or an empty id does nothing.
void disable_channel(connectors::ConnectorManager& connectors, std::string_view channel_id);

// Inputs, interfaces and outputs made from the app; the connector kind's
// defaults for an app with neither actions nor inputs.
connectors::ChannelCapabilities capabilities_for_app(const WebApp& app);

// Replaces the capabilities and title of the app's existing channel;
// creates nothing.
void refresh_channel_capabilities(connectors::ConnectorManager& connectors, const WebApp& app);

}  // namespace pelunox::secretary::channels_api
