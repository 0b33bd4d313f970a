#pragma once
// The workflow endpoints of a workspace and the run endpoints. Handlers read
// the request and call the workflow actions (workflow_actions/).
//
//   GET    /api/workspaces/{wid}/workflows               -> {"workflows": [...]} of the request's company
//   POST   /api/workspaces/{wid}/workflows               -> {"ok": true, "workflow"}
//   GET    /api/workspaces/{wid}/workflows/{id}          -> {"workflow", "published"[, "workspace"]}
//   PUT    /api/workspaces/{wid}/workflows/{id}          -> {"ok": true, "workflow"}
//   DELETE /api/workspaces/{wid}/workflows/{id}          -> {"ok": true}
//   POST   /api/workspaces/{wid}/workflows/{id}/publish  -> {"ok": true, "version"}
//   PATCH  /api/workspaces/{wid}/workflows/{id}/enabled  -> {"ok": true, "disabled"}
//   POST   /api/workspaces/{wid}/workflows/{id}/dry-run  -> {"ok": true, "trace": [...]}
//   POST   /api/workspaces/{wid}/workflows/{id}/trigger  -> {"ok": true, "run_id"}
//   GET    /api/runs[?workflow_id=]                      -> {"runs": [...]}
//   GET    /api/runs/{wf}/{rid}                          -> {"run"}
//   GET    /api/runs/{wf}/{rid}/report                   -> {"report"}
// Refusals answer {"ok": false, "error": ...}: 400 a bad name or what the
// store or engine refuses, 404 nothing of that name, 409 a workspace of
// another company (x-company-id), 500 no workflow engine in this process.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::workflow_routes {

Response list_workflows(const ApiState& state, Request& req);
Response get_workflow(const ApiState& state, Request& req);
Response create_workflow(const ApiState& state, Request& req);
Response update_workflow(const ApiState& state, Request& req);
Response delete_workflow(const ApiState& state, Request& req);
Response publish_workflow(const ApiState& state, Request& req);
Response set_workflow_enabled(const ApiState& state, Request& req);
Awaitable<Response> dry_run_workflow(const ApiState& state, Request& req);
Awaitable<Response> trigger_workflow(const ApiState& state, Request& req);

Response list_runs(const ApiState& state, Request& req);
Response get_run(const ApiState& state, Request& req);
Response get_run_report(const ApiState& state, Request& req);

}  // namespace pelunox::api::workflow_routes
