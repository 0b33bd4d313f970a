#pragma once
// Which company a workspace belongs to, as the workflow actions see it.

#include <optional>
#include <set>
#include <string>

#include "workflow_actions/handle.hpp"
#include "workflow_actions/refusal.hpp"

namespace pelunox::workflow_actions {

// The company of the workspace with exactly this id: its company_id as
// stored, or "default" when that is blank; none when no workspace has the id.
std::optional<std::string> workspace_company(const ActionHandle& app, const std::string& workspace);

// Ids of the workspaces whose workflows a company lists: every workspace
// that is not built in and whose company_id is the company exactly or empty.
std::set<std::string> listed_workspaces(const ActionHandle& app, const std::string& company);

// Passes when no workspace has the id, or when the workspace's company is
// the request's company byte for byte; otherwise refuses with
// "workspace belongs to another company".
Result<void> company_guard(const ActionHandle& app, const std::string& workspace, const std::string& request_company);

}  // namespace pelunox::workflow_actions
