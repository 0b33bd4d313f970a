#pragma once
// Making the Secretary learn a connected web app again.
//
//   POST /api/secretary/apps/{id}/reanalyze  optional {"language", "force"}
//   POST /api/secretary/apps/{id}/improve    {"feature", "language"}
//     -> {"ok": true, "status": "analyzing" | "improving", "session_id", "workspace_id"}
//
// Both only start the work: they answer once the pipeline session is open
// and the run is started, and the user follows it in that session. An app
// the request's company does not hold answers 404 before anything runs; a
// refusal (unknown or unconnected app, empty feature, a run of the app
// already going) answers 400 {"ok": false, "error"}.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

Awaitable<Response> secretary_reanalyze_app(ApiState state, Request& req);
Awaitable<Response> secretary_improve_app(ApiState state, Request& req);

}  // namespace pelunox::api::secretary_routes
