#pragma once
// The workflow designer's assistant and the describe endpoint. Handlers
// read the request and call the workflow assistant (workflow_assistant/).
//
//   POST /api/workspaces/{wid}/workflows-assistant   {"messages": [{"role", "content"}], "workflow"?}
//        -> {"ok", "reply", "workflow", "errors", "description", "verified", "attempts"}
//           (400 no messages, 502 the model call failed)
//   POST /api/workspaces/{wid}/workflows/{id}/describe   {"workflow"?, "lang"?}
//        -> {"ok": true, "description"} (400 a bad name, 404 no such workflow)

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::workflow_assistant_routes {

Awaitable<Response> workflows_assistant(const ApiState& state, Request& req);
Awaitable<Response> describe_workflow(const ApiState& state, Request& req);

}  // namespace pelunox::api::workflow_assistant_routes
