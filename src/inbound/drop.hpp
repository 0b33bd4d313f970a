#pragma once
// The drop record: a message the inbound road refuses goes into the
// decision trail as "dropped" with the reason, and "channel.inbound.dropped"
// {channel, peer, reason} goes out to the user interface.

#include <memory>
#include <string>

#include "connectors/identity.hpp"
#include "inbound/entries/handle.hpp"
#include "inbound/handle.hpp"

namespace pelunox::inbound {

// Records the drop in the decision trail and announces it on the bus
// ("channel.inbound.dropped").
void drop_event(const EntriesHandle& entries, const connectors::InboundMessage& message, std::string reason);
inline void drop_event(const InboundHandle& app, const connectors::InboundMessage& message, std::string reason)
{
    drop_event(app.entries, message, std::move(reason));
}
// The same over a handle built here from the root.
template <OtherThan<InboundHandle> Root>
void drop_event(const std::shared_ptr<Root>& root, const connectors::InboundMessage& message, std::string reason)
{
    drop_event(*InboundHandle::of(root), message, std::move(reason));
}

}  // namespace pelunox::inbound
