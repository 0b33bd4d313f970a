#pragma once
// The staff member endpoints: list a company's members, read one with its
// persona and brief, create, change, switch on or off and delete members,
// and read and write a member's brief.
//
//   GET    /api/staff                 -> {"staff": [...]} of the request's company
//   POST   /api/staff                 -> {"ok": true, "staff", "agents"}
//   GET    /api/staff/{name}          -> {"staff", "persona", "brief"}
//   PUT    /api/staff/{name}          -> {"ok": true, "staff", "agents"}
//   DELETE /api/staff/{name}          -> {"ok": true, "agents"}
//   PATCH  /api/staff/{name}/enabled  -> {"ok": true, "staff"}
//   GET    /api/staff/{name}/brief    -> {"name", "brief"}
//   PUT    /api/staff/{name}/brief    -> {"ok": true, "name", "brief"}
// In "agents" each entry's "persona" is null: the text is behind its "file"
// (GET /api/agents has it in full, GET /api/staff/{name} a member's).
// Refusals answer {"ok": false, "error": ...}: 404 when a read or a brief
// write names no member, 400 for what the store refuses and for the two
// refusals that keep the built-in Secretary, 500 when the brief cannot be
// written.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::staff_routes {

Response list_staff(const ApiState& state, Request& req);
Response create_staff(const ApiState& state, Request& req);
Response get_staff(const ApiState& state, Request& req);
Response update_staff(const ApiState& state, Request& req);
Response delete_staff(const ApiState& state, Request& req);
Response set_staff_enabled(const ApiState& state, Request& req);
Response get_staff_brief(const ApiState& state, Request& req);
Response update_staff_brief(const ApiState& state, Request& req);

}  // namespace pelunox::api::staff_routes
