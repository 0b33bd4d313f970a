/*
 * Converts session records to and from JSON, and the session state to and from its two words.
 * Reading stops at the first missing required member or wrong type, but an unknown state word is
 * accepted as idle. The workspace may arrive under either of two names and is written under
 * `workspace_id` alone, so a record read with the older name changes to the newer one when saved.
 */
#include "models/session.hpp"

#include <fmt/format.h>

namespace pelunox::models {

std::string_view to_string(SessionState state)
{
    return state == SessionState::Working ? "working" : "idle";
}

SessionState session_state_from(std::string_view text)
{
    // The match is exact: "Working" or " working" also reads as idle.
    return text == "working" ? SessionState::Working : SessionState::Idle;
}

Json Session::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["message_count"] = message_count;
    j["state"] = to_string(state);
    j["workspace_id"] = workspace_id;
    j["directory"] = directory;
    j["cost"] = cost;
    j["agent"] = agent;
    j["channel"] = channel;
    j["peer"] = peer;
    j["peer_title"] = peer_title;
    j["kind"] = kind;
    return j;
}

Result<Session> Session::from_json(const Json& value)
{
    FieldReader r(value);
    Session s;
    s.id = TRY(r.get<std::string>("id"));
    s.title = TRY(r.get<std::string>("title"));
    s.created_at = TRY(r.get<std::string>("created_at"));
    s.updated_at = TRY(r.get<std::string>("updated_at"));
    s.message_count = TRY(r.get_or<uint64_t>("message_count", 0));
    // The leniency covers text only; a state that is not a string still refuses the record.
    s.state = session_state_from(TRY(r.get_or<std::string>("state", "idle")));

    // "project_id" is the older name of the same member.
    bool has_workspace = r.has("workspace_id");
    bool has_project = r.has("project_id");
    // Tested before either value is read, so the record is refused even when both hold the same
    // text.
    if (has_workspace && has_project)
        return fail("duplicate member `workspace_id`");
    if (has_project) {
        // `has_project` ensures the lookup finds the member. It is checked by hand so that the
        // error names `workspace_id`, whichever name the record used.
        const Json& v = value.find("project_id").value();
        if (!v.is_string())
            return fail(fmt::format("member `workspace_id`: expected a string, found {}",
                                    json_type_name(v)));
        s.workspace_id = v.get<std::string>();
    } else {
        s.workspace_id = TRY(r.get_or<std::string>("workspace_id", ""));
    }

    s.directory = TRY(r.get_or<std::string>("directory", ""));
    s.cost = TRY(r.get_or<double>("cost", 0.0));
    s.agent = TRY(r.get_or<std::string>("agent", ""));
    s.channel = TRY(r.get_or<std::string>("channel", ""));
    s.peer = TRY(r.get_or<std::string>("peer", ""));
    s.peer_title = TRY(r.get_or<std::string>("peer_title", ""));
    s.kind = TRY(r.get_or<std::string>("kind", ""));
    return s;
}

}  // namespace pelunox::models
