/*
 * Builds a room message, stores it and publishes it on the event bus. A system note passes through
 * the other functions in turn: the record is filled in, the store appends it, and its JSON goes
 * out under the stream name derived from the room id.
 */
#include "groups/system_note.hpp"

#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "stores/ids.hpp"

namespace pelunox::groups {

std::string group_stream(std::string_view group_id) { return "group:" + std::string(group_id); }

GroupMessage make_message(std::string group_id, std::string role, std::string author, std::string content, Json meta)
{
    GroupMessage m;
    m.id = stores::new_id();
    m.group_id = std::move(group_id);
    m.role = std::move(role);
    m.author = std::move(author);
    m.content = std::move(content);
    m.created_at = stores::now_iso();
    m.meta = std::move(meta);
    return m;
}

void announce_message(events::EventBus& bus, const GroupMessage& message)
{
    Json payload = message.to_json();
    events::emit(bus, group_stream(message.group_id), "group.message.new", payload);
    // Gives the payload away, so it has to stay the last use of it.
    events::emit_global(bus, "group.message.new", std::move(payload));
}

Result<GroupMessage> post_system_note(Locked<GroupStore>& groups, events::EventBus& bus, const std::string& group_id,
                                      const std::string& content, Json meta)
{
    if (meta.is_object())
        meta["silent"] = true;
    GroupMessage m = make_message(group_id, "system", "system", content, std::move(meta));
    // The message is passed without a move because the announcement and the return value still
    // need it.
    TRY(groups.lock()->add_message(m));
    announce_message(bus, m);
    return m;
}

}  // namespace pelunox::groups
