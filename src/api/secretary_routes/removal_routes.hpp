#pragma once
// Removing a web app, or one of its inputs or trained actions, from the
// request's company.
//
//   DELETE /api/secretary/apps/{id}                 -> {"ok": true, "secretary": <status>}
//   DELETE /api/secretary/apps/{id}/inputs/{input}  -> {"ok": true, "secretary": <status>, "inputs": n}
//   DELETE /api/secretary/apps/{id}/actions/{name}  -> {"ok": true, "secretary": <status>, "actions": n}
//
// An app the request's company does not hold answers 404 before anything
// runs; a refused removal answers 400 {"ok": false, "error"}. A removed app
// is announced as "channels.updated" {"channel": <app id>}.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

Awaitable<Response> secretary_remove_app(ApiState state, Request& req);
Awaitable<Response> secretary_remove_app_input(ApiState state, Request& req);
Awaitable<Response> secretary_remove_app_action(ApiState state, Request& req);

}  // namespace pelunox::api::secretary_routes
