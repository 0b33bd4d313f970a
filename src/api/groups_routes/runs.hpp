#pragma once
// What the room endpoints run: a trigger fired by hand, an interaction run
// on demand, the room's turn state, the compaction of every member's desk
// session between rounds, and the auto-output switch.
//
//   POST  /api/groups/{gid}/triggers/{tid}/fire       -> {"ok": true, "message"}; 400 {"ok": false, "error"}
//   POST  /api/groups/{gid}/interactions/{iid}/run    -> {"ok": true, "result"}; 400 {"ok": false, "error"}
//   GET   /api/groups/{gid}/turn                      -> {"group_id", "locked", "holder", "order"}
//   POST  /api/groups/{gid}/compact                   -> {"ok": true, "compacted", "results"};
//                                                        404 {"error"} for no room, 409 mid-round
//   PATCH /api/groups/{gid}/auto-output               -> {"ok": true, "group"}

#include <chrono>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::groups_routes {

Awaitable<Response> fire_group_trigger(ApiState state, Request& req);
Awaitable<Response> run_group_interaction(ApiState state, Request& req);
Response get_group_turn(const ApiState& state, Request& req);
// `time_limit` bounds each member's compaction.
Awaitable<Response> compact_group_within(ApiState state, Request& req, std::chrono::milliseconds time_limit);
Awaitable<Response> compact_group(ApiState state, Request& req);
Response set_group_auto_output(const ApiState& state, Request& req);

}  // namespace pelunox::api::groups_routes
