#pragma once
// The workspace endpoints and each workspace's settings.
//
//   GET    /api/workspaces                 -> [workspace, ...] of the request's company, newest change first
//   POST   /api/workspaces                 -> the new workspace; 409 {"error", "existing"} for a folder in use
//   GET    /api/workspaces/{wid}           -> the workspace; 404 {"error": "Workspace not found"}
//   PATCH  /api/workspaces/{wid}           -> the changed workspace
//   DELETE /api/workspaces/{wid}           -> {"ok": true}, with its settings, known or not
//   GET    /api/workspaces/{wid}/settings  -> {"disabled_skills", "retro_enabled", "retro_min_turns", "retro_cooldown_secs"}
//   PATCH  /api/workspaces/{wid}/settings  -> the same after the change; a null retro value returns it to the
//                                             global setting
//
// Listing and creating act for the company of workspaces::request_company:
// the x-company-id header when not blank, else the query's "company_id",
// else its "company", else the fallback.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.hpp"
#include "api/state.hpp"
#include "stores/workspace_records.hpp"

namespace pelunox::api::workspaces {

std::string request_company(const ApiState& state, const Headers& headers,
                            const std::vector<std::pair<std::string, std::string>>& query, std::string_view fallback);

Json workspace_settings_value(const stores::WorkspaceSettings& settings);

Response list_workspaces(const ApiState& state, Request& req);
Response create_workspace(const ApiState& state, Request& req);
Response get_workspace(const ApiState& state, Request& req);
Response update_workspace(const ApiState& state, Request& req);
Response delete_workspace(const ApiState& state, Request& req);
Response get_workspace_settings(const ApiState& state, Request& req);
Response patch_workspace_settings(const ApiState& state, Request& req);

}  // namespace pelunox::api::workspaces
