#pragma once
// A room's office board and shared notes, and the briefing of the day.
//
//   GET    /api/groups/{gid}/office/tasks[?include_done=1|true] -> {"tasks": [task view, ...]}
//   POST   /api/groups/{gid}/office/tasks              -> {"ok": true, "task"}
//   PUT    /api/groups/{gid}/office/tasks/{tid}        -> {"ok": true, "task"} (present fields replace)
//   DELETE /api/groups/{gid}/office/tasks/{tid}        -> {"ok": true}
//   GET    /api/groups/{gid}/office/events[?day=D]     -> {"events": [event view, ...]}
//   POST   /api/groups/{gid}/office/events             -> {"ok": true, "event"}
//   DELETE /api/groups/{gid}/office/events/{eid}       -> {"ok": true}
//   GET    /api/groups/{gid}/notes                     -> {"notes": [...]}
//   POST   /api/groups/{gid}/notes                     -> {"ok": true, "note"}
//   GET    /api/groups/{gid}/notes/{nid}               -> {"note"}
//   PUT    /api/groups/{gid}/notes/{nid}               -> {"ok": true, "note"} (an upsert)
//   DELETE /api/groups/{gid}/notes/{nid}               -> {"ok": true} (kept, marked deleted)
//   PATCH  /api/groups/{gid}/notes/{nid}/pin           -> {"ok": true, "note"}
//   GET    /api/groups/{gid}/notes/{nid}/history       -> {"history": [...]}
//   GET    /api/office/today                           -> {"date", "digest", "tasks", "events"}
//
// Cards, events and notes are written only for a room that exists (404
// "group not found" otherwise). A new card, a changed card and a new event
// are announced in the room with a silent system note.

#include <string>

#include "api/http.hpp"
#include "api/requests.hpp"
#include "api/state.hpp"
#include "groups/types/office_records.hpp"

namespace pelunox::api::groups_routes {

groups::OfficeTask group_task_from_payload(const std::string& group_id, const std::string& id,
                                           const GroupTaskPayload& body, const std::string& author);

Response list_group_tasks(const ApiState& state, Request& req);
Response create_group_task(const ApiState& state, Request& req);
Response update_group_task(const ApiState& state, Request& req);
Response delete_group_task(const ApiState& state, Request& req);

Response list_group_events(const ApiState& state, Request& req);
Response create_group_event(const ApiState& state, Request& req);
Response delete_group_event(const ApiState& state, Request& req);

Response list_group_notes(const ApiState& state, Request& req);
Response create_group_note(const ApiState& state, Request& req);
Response get_group_note(const ApiState& state, Request& req);
Response update_group_note(const ApiState& state, Request& req);
Response delete_group_note(const ApiState& state, Request& req);
Response set_group_note_pinned(const ApiState& state, Request& req);
Response group_note_history(const ApiState& state, Request& req);

Response office_today(const ApiState& state, Request& req);

}  // namespace pelunox::api::groups_routes
