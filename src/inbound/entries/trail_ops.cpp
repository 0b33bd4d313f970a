#include "inbound/entries/trail_ops.hpp"

#include "connectors/manager.hpp"
#include "events/bus.hpp"
#include "input_rules/decision_trail.hpp"
#include "input_rules/secretary_lookup.hpp"

namespace pelunox::input_rules {

namespace {

std::optional<connectors::Channel> find_channel(const inbound::EntriesHandle& app, std::string_view channel_id)
{
    return app.connectors->channels().lock()->get(channel_id);
}

}  // namespace

void record_decision(const inbound::EntriesHandle& app, const connectors::InboundMessage& message, std::string decision,
                     std::string note, std::vector<std::string> targets)
{
    auto entry =
        make_trail_entry(message, sender_label(app, message), std::move(decision), std::move(note), std::move(targets));
    // A root that has gone by the time the task runs has nobody to tell; the
    // bus is the root's, so it lives while the root does.
    app.decision_trail->record(std::move(entry), [alive = app.root_alive, bus = &app.events](Json payload) {
        if (auto root = alive.lock())
            events::emit_global(*bus, "input.message.routed", std::move(payload));
    });
}

std::string sender_label(const inbound::EntriesHandle& app, const connectors::InboundMessage& message)
{
    if (message.sender_uid.empty())
        return {};
    if (auto channel = find_channel(app, message.channel_id)) {
        auto lookup = secretary_lookup(app);
        if (auto owner = lookup->owner_of(*channel); owner && lookup->is_manager(*owner, message.sender_uid))
            return "boss";
    }
    return message.sender_title.empty() ? message.sender_uid : message.sender_title;
}

Json peer_history(const inbound::EntriesHandle& app, std::string_view channel_id, std::string_view peer,
                  std::size_t limit)
{
    std::vector<Json> rows;
    for (const auto& e : app.decision_trail->recent(channel_id, 200)) {
        if (rows.size() >= limit)
            break;
        if (e.peer != peer)
            continue;
        Json row = Json::object();
        row["at"] = e.at;
        row["from"] = e.sender_label;
        row["decision"] = e.decision;
        row["text"] = e.text;
        rows.push_back(std::move(row));
    }
    Json out = Json::array();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        out.push_back(std::move(*it));
    return out;
}

std::optional<std::string> manager_uid_for_channel(const inbound::EntriesHandle& app, std::string_view channel_id)
{
    auto channel = find_channel(app, channel_id);
    if (!channel)
        return std::nullopt;
    auto owner = secretary_lookup(app)->owner_of(*channel);
    if (!owner)
        return std::nullopt;
    return owner->manager_peer;
}

}  // namespace pelunox::input_rules
