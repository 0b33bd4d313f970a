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
#include "secretary/core/network_hooks.hpp"

namespace pelunox::connectors {
class ConnectorManager;
}

namespace pelunox::secretary::channels_api {

// The connector kind of Secretary app channels.
inline constexpr std::string_view kConnector = "secretary-webapp";

// An app the network hand-over of the application's manager takes
// (manager.hpp) gets its network channel and nothing else; every other app
// the browser channel below.
Result<void> create_channel(const SecretaryHandle& state, std::string_view company, const WebApp& app);

// The browser channel: creates the app's channel, routed to the Secretary, or updates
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
