#pragma once
// Signing the Secretary into a web app from the user interface, and
// connecting an app that needs no sign-in.
//
//   POST /api/secretary/login/{name}           -> {"status": "logging_in" | "connected", ..., "ok": true}
//   POST /api/secretary/login/{name}/restart   -> the same, from a clean browser profile
//   POST /api/secretary/login/{name}/code      -> {"ok": true, "status", "session_id", "workspace_id"}
//   POST /api/secretary/login/{name}/confirm   -> {"ok": true, "status", "session_id", "workspace_id"}
//   POST /api/secretary/login/{name}/cancel    -> {"ok": true, "secretary": <status>}
//   POST /api/secretary/apps/{id}/connect      -> {"ok": true, "status", "session_id", "workspace_id"}
//
// Every route but code takes an optional {"language", "force"} body (code
// requires {"code", "language"}); the language picks the texts of the
// sign-in. An app the request's company does not hold answers 404 before
// anything runs; a failure answers 400 {"ok": false, "error"}. The
// operation runs inside the request, so a sign-in answers only when its
// window is open, its code confirmed or its check done.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

Awaitable<Response> secretary_login(ApiState state, Request& req);
Awaitable<Response> secretary_login_restart(ApiState state, Request& req);
Awaitable<Response> secretary_login_code(ApiState state, Request& req);
Awaitable<Response> secretary_login_confirm(ApiState state, Request& req);
Awaitable<Response> secretary_login_cancel(ApiState state, Request& req);
Awaitable<Response> secretary_connect_app(ApiState state, Request& req);

}  // namespace pelunox::api::secretary_routes
