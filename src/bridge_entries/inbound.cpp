// channel.inbound: everything a remote sender puts on one of this manager's
// relay entries. Stream control on the stream entry, relayed app-API calls
// on the api entry, and channel messages for every other entry, which must
// prove their channel's secret token before they reach the inbound bus. A
// channel message that carries a request id is confirmed to the relay once
// the inbound journal has kept it; the relay answers its sender from that.

#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/handlers.hpp"
#include "bridge_entries/proxy.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/webhook_inbound.hpp"
#include "bridge_entries/log_source.hpp"
#include "core/log.hpp"

namespace pelunox::bridge_entries {

namespace {

const Json* member(const Json& j, const char* key)
{
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// The string value of a member; nothing when absent or of another type.
std::optional<std::string> string_member(const Json& j, const char* key)
{
    const Json* v = member(j, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

bool matches(const std::optional<std::string>& assigned, const std::string& entry)
{
    return assigned && *assigned == entry;
}

// The channel's secret token, minted and saved when it has none; nothing
// when the store does not know the channel.
std::optional<std::string> expected_token(connectors::ConnectorManager& connectors, const std::string& channel_id)
{
    auto store = connectors.channels().lock();
    auto channel = store->get(channel_id);
    if (!channel)
        return std::nullopt;
    if (channel->connection.secret_token.empty()) {
        channel->connection.secret_token = bridge_config::generate_token();
        if (auto saved = store->put(*channel); !saved)
            log::linef(kLog, "could not save the minted token of /{}: {}", channel_id, saved.error().message());
        log::linef(kLog, "minted inbound secret token for /{}", channel_id);
    }
    return channel->connection.secret_token;
}

// What the relay answers the sender of a channel message that asked to be
// confirmed (it carries a request id): 202 once the message is kept on
// disk, or once it was refused for a bad token (posting it again would not
// help, and the sender is told nothing more than before); 404 for a channel
// this manager no longer has; 503 when the journal could not keep it, so
// that the sender posts it again.
Json confirmation(const Json& frame, unsigned status, Json body)
{
    Json out = Json::object();
    out["type"] = "entry.outbound";
    out["entry_id"] = string_member(frame, "entry_id").value_or("");
    out["request_id"] = string_member(frame, "request_id").value_or("");
    out["status"] = status;
    out["headers"] = Json{{"content-type", "application/json"}};
    out["body"] = std::move(body);
    return out;
}

void channel_message(const Json& frame, FrameLink& link)
{
    connectors::ConnectorManager& connectors = *link.relay.connectors;
    std::string channel_id = string_member(frame, "channel_id").value_or("");
    const Json* found = member(frame, "body");
    Json body = found ? *found : Json::object();
    // A frame without a channel is no channel message: nothing to confirm.
    const bool confirm = !channel_id.empty() && string_member(frame, "request_id").has_value();
    auto answer = [&](unsigned status, Json reply) {
        if (confirm && !link.send(to_compact_json(confirmation(frame, status, std::move(reply)))))
            log::linef(kLog, "could not confirm a message for /{}: the session ended", channel_id);
    };

    std::optional<connectors::Channel> channel = connectors.channels().lock()->get(channel_id);
    std::optional<std::string> expected = channel ? expected_token(connectors, channel_id) : std::nullopt;
    if (!expected) {
        log::linef(kLog, "inbound for unknown channel {}", channel_id);
        answer(404, Json{{"error", "this channel is no longer on the manager"}});
        return;
    }
    if (!bridge_config::token_compare(connectors::webhook_token(body), *expected)) {
        log::linef(kLog, "rejected inbound for /{}: bad token", channel_id);
        answer(202, Json{{"ok", true}});
        return;
    }
    connectors::InboundMessage message = connectors::webhook_message(*channel, body, "bridge");
    if (!confirm) {
        // A relay that does not wait for the confirmation has answered the
        // sender already.
        connectors.publish_inbound(std::move(message));
        return;
    }
    // The confirmation goes only after the journal has kept the message: a
    // crash before it leaves the sender without 2xx, to post it again.
    auto kept = connectors.accept_inbound(std::move(message));
    if (!kept) {
        log::linef(kLog, "could not take a message for /{}: {}", channel_id, kept.error().message());
        answer(503, Json{{"error", kept.error().message()}});
        return;
    }
    answer(202, Json{{"ok", true}});
}

void on_channel_inbound(const Json& frame, FrameLink& link)
{
    std::string transport = string_member(frame, "transport").value_or("");
    std::string entry = string_member(frame, "entry_id").value_or("");
    auto& registry = link.relay.connectors->bridge();
    if (transport == "socket" && matches(registry.stream_entry.get(), entry)) {
        if (const FrameHandler& control = link.relay.frame_handlers->stream_control)
            control(frame, link);
        return;
    }
    if (transport == "webhook" && matches(registry.api_entry.get(), entry)) {
        proxy_webhook_to_local(frame, local_api_base(link.relay), link.send, link.executor);
        return;
    }
    // An app-API call on an entry this session does not hold (one of an
    // earlier session, which a relay may still route here) is answered as
    // the relay answers an entry it does not know: its caller asks for the
    // entries of now instead of waiting for an answer that never comes.
    if (transport == "webhook" && !string_member(frame, "channel_id") && string_member(frame, "request_id")) {
        log::linef_limited(kLog, "answered a relayed call on an entry of an earlier session");
        link.send(to_compact_json(confirmation(frame, 404, Json{{"error", "unknown entry"}})));
        return;
    }
    channel_message(frame, link);
}

}  // namespace

void add_inbound_handlers(FrameHandlers& handlers) { handlers.by_type["channel.inbound"] = on_channel_inbound; }

}  // namespace pelunox::bridge_entries
