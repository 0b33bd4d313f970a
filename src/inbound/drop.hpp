#pragma once
// The drop record: a message the inbound road refuses goes into the
// decision trail as "dropped" with the reason, and "channel.inbound.dropped"
// {channel, peer, reason} goes out to the user interface.

#include <memory>
#include <string>

#include "app/forward.hpp"
#include "connectors/identity.hpp"

namespace pelunox::inbound {

void drop_event(const std::shared_ptr<app::AppState>& app, const connectors::InboundMessage& message,
                std::string reason);

}  // namespace pelunox::inbound
