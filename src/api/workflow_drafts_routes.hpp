#pragma once
// The saved drafts of one workspace's workflows, published or not: the
// workflow list shows published workflows only, so a draft that was never
// published is found here.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::workflow_drafts_routes {

// GET /api/workspaces/{wid}/workflow-drafts: {"drafts": [{"workflow",
// "published_version"}]} sorted by workflow id; "published_version" is null
// for a draft never published. 400 for a workspace id that is not a single
// name, 409 for a workspace of another company (both {"ok": false, "error"}).
Response list_workflow_drafts(const ApiState& state, Request& req);

}  // namespace pelunox::api::workflow_drafts_routes
