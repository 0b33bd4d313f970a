#include "inbound/drop.hpp"

#include "events/bus.hpp"
#include "inbound/entries/trail_ops.hpp"

namespace pelunox::inbound {

void drop_event(const std::shared_ptr<app::AppState>& root, events::EventBus& bus,
                const connectors::InboundMessage& message, std::string reason)
{
    input_rules::record_decision(root, message, "dropped", reason, {});
    Json payload = Json::object();
    payload["channel"] = message.channel_id;
    payload["peer"] = message.peer;
    payload["reason"] = std::move(reason);
    // Publishing only hands the event to the bus's subscribers; nothing here
    // waits for them.
    events::emit_global(bus, "channel.inbound.dropped", std::move(payload));
}

}  // namespace pelunox::inbound
