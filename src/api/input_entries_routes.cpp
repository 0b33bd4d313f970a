#include "api/input_entries_routes.hpp"

#include "app/app_state.hpp"
#include "inbound/entries/entry_list.hpp"
#include "inbound/entries/handle.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "input_rules/input_entry.hpp"

namespace pelunox::api::input_entries_routes {

namespace {

// The trail looks at no more decisions than this per request; the trail
// itself keeps fewer.
constexpr std::size_t kTrailLimit = 200;

constexpr std::string_view kManagerChatSuffix = "/manager.chat";

}  // namespace

bool trail_event_visible(bool manager_chat, const std::optional<std::pair<std::string, std::string>>& refinement,
                         const std::string& manager_uid, const input_rules::TrailEntry& decision)
{
    const bool group = decision.peer_kind == "group";
    const bool from_manager =
        !manager_uid.empty() && (decision.peer == manager_uid || decision.sender_uid == manager_uid);
    if (manager_chat)
        return from_manager;
    if (refinement && refinement->first == "chat") {
        const std::string& peer = refinement->second;
        return !group && (decision.sender_uid == peer || (decision.sender_uid.empty() && decision.peer == peer));
    }
    if (refinement && refinement->first == "group")
        return group && decision.peer == refinement->second;
    return !group && !from_manager;
}

Response list_input_entries(const ApiState& state, Request&)
{
    Json inputs = Json::array();
    for (const auto& entry : input_rules::list_entries(inbound::EntriesHandle(*state.app)))
        inputs.push_back(entry.to_json());
    Json out = Json::object();
    out["inputs"] = std::move(inputs);
    return json_response(200, out);
}

Response input_entry_trail(const ApiState& state, Request& req)
{
    const inbound::EntriesHandle entries(*state.app);
    const std::string& id = req.param("id");
    const std::string channel = input_rules::channel_of_entry(id);
    const std::string manager_uid = input_rules::manager_uid_for_channel(entries, channel).value_or("");
    const auto refinement = input_rules::entry_refinement(id);
    const bool manager_chat = std::string_view(id).ends_with(kManagerChatSuffix);

    Json events = Json::array();
    for (const auto& decision : entries.decision_trail->recent(channel, kTrailLimit))
        if (trail_event_visible(manager_chat, refinement, manager_uid, decision))
            events.push_back(decision.to_json());
    Json out = Json::object();
    out["events"] = std::move(events);
    return json_response(200, out);
}

}  // namespace pelunox::api::input_entries_routes
