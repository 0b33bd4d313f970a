#pragma once
// A connected app's session: judging it anew, signing the app out, and
// repairing a network app's browser-free session from its signed-in
// browser.
//
//   POST /api/secretary/check/{name}             -> {"ok": true, "status": "connected" | "disconnected" | <as it was>}
//   POST /api/secretary/logout/{name}            -> {"ok": true, "status": "none"}
//   POST /api/secretary/apps/{id}/heal-session   -> {"ok": true, "uid": <the signed-in user id>}
//
// An app the request's company does not hold answers 404 before anything
// runs; a failure answers 400 {"ok": false, "error"}.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

Awaitable<Response> secretary_check(ApiState state, Request& req);
Awaitable<Response> secretary_logout(ApiState state, Request& req);
Awaitable<Response> secretary_heal_session(ApiState state, Request& req);

}  // namespace pelunox::api::secretary_routes
