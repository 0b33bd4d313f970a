#include "inbound/drop.hpp"

#include "events/bus.hpp"
#include "inbound/entries/trail_ops.hpp"

namespace pelunox::inbound {

void drop_event(const EntriesHandle& entries, const connectors::InboundMessage& message, std::string reason)
{
    input_rules::record_decision(entries, message, "dropped", reason, {});
    Json payload = Json::object();
    payload["channel"] = message.channel_id;
    payload["peer"] = message.peer;
    payload["reason"] = std::move(reason);
    // Publishing only hands the event to the bus's subscribers; nothing here
    // waits for them.
    events::emit_global(entries.events, "channel.inbound.dropped", std::move(payload));
}

}  // namespace pelunox::inbound
