#pragma once
// The side-panel tab endpoints: the session-path list, activate and close,
// and the app-tab list with placements, open, close, activate, undock and
// dock. Every handler calls a use case of tabs/ and answers its outcome.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::tabs {

// GET /api/sessions/{sid}/tabs: {"tabs", "active"} (the same for every sid).
Response list_session_tabs(const ApiState& state, Request& req);
// POST /api/sessions/{sid}/tabs/{tab_id}/activate and POST /api/tabs/{tab_id}/activate.
Response activate_tab(const ApiState& state, Request& req);
// DELETE /api/sessions/{sid}/tabs/{tab_id} and DELETE /api/tabs/{tab_id}:
// a "web-" tab's engine tab is closed first.
Awaitable<Response> close_tab(ApiState state, Request& req);
// GET /api/tabs: {"tabs", "active", "placements"}.
Response list_app_tabs(const ApiState& state, Request& req);
// GET /api/tabs/{tab_id}: {"tab": the whole tab}, 404 "Tab not found".
Response get_app_tab(const ApiState& state, Request& req);
// POST /api/tabs: {"tab", "is_new"}.
Awaitable<Response> open_app_tab(ApiState state, Request& req);
// POST /api/tabs/{tab_id}/undock and /dock.
Response undock_app_tab(const ApiState& state, Request& req);
Response dock_app_tab(const ApiState& state, Request& req);

}  // namespace pelunox::api::tabs
