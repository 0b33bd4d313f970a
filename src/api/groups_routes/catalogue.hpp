#pragma once
// The team-room catalogue and conversation endpoints.
//
//   GET    /api/groups                   -> {"groups": [...]} of the request's company
//   POST   /api/groups                   -> {"ok": true, "group"}
//   GET    /api/groups/{gid}             -> {"group"}
//   PUT    /api/groups/{gid}             -> {"ok": true, "group"} (absent keys clear)
//   DELETE /api/groups/{gid}             -> {"ok": true}
//   PATCH  /api/groups/{gid}/enabled     -> {"ok": true, "group"}
//   GET    /api/groups/{gid}/messages    -> {"messages": [...]}, oldest first
//   POST   /api/groups/{gid}/messages    -> {"ok": true, "message"}; starts the members' turns
//   DELETE /api/groups/{gid}/messages    -> {"ok": true}; announces group.messages.cleared
//   GET    /api/groups/{gid}/events      -> the room's event stream (SSE)
//
// A room is found by the path id as it arrives; an id that is not a room id
// names no room. Missing rooms answer 404 {"ok": false, "error": "group not
// found"}, except the post (400 with the posting service's message) and the
// stream (404 {"error": "Group not found"}).

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/json/json.hpp"

namespace pelunox::api::groups_routes {

// Member names from a body's member list (strings, or objects with "name"
// and an integer "priority"), first occurrence kept; the priorities map
// gets an entry for every object member.
struct ParsedMembers {
    std::vector<std::string> members;
    std::map<std::string, std::int32_t> priorities;
};
ParsedMembers parse_group_members(const std::vector<Json>& elements, std::map<std::string, std::int32_t> priorities);

// The company of a new room: the named workspace's, else the body's company
// resolved, else the request's.
std::string resolve_group_company(const ApiState& state, const Headers& headers, const std::string& workspace_id,
                                  const std::string& company_id);

Response list_groups(const ApiState& state, Request& req);
Response get_group(const ApiState& state, Request& req);
Response create_group(const ApiState& state, Request& req);
Response update_group(const ApiState& state, Request& req);
Response delete_group(const ApiState& state, Request& req);
Response set_group_enabled(const ApiState& state, Request& req);

Response list_group_messages(const ApiState& state, Request& req);
Response post_group_message(const ApiState& state, Request& req);
Response clear_group_messages(const ApiState& state, Request& req);

// Events of a room's directory as frames, a keep-alive comment after each
// quiet `period`; a subscriber that falls too far behind is closed.
inline constexpr std::size_t kGroupQueueCapacity = 4096;
Response stream_group_events_every(const ApiState& state, Request& req, std::chrono::milliseconds period);
Response stream_group_events(const ApiState& state, Request& req);

}  // namespace pelunox::api::groups_routes
