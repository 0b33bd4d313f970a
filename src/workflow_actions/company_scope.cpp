/*
 * Decides which workspaces a company's request may list or change, from the company_id stored with
 * each workspace.
 */
#include "workflow_actions/company_scope.hpp"

#include "models/company_ids.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::workflow_actions {

std::optional<std::string> workspace_company(const ActionHandle& app, const std::string& workspace)
{
    std::optional<stores::Workspace> found = app.workspaces().lock()->get_workspace(workspace);
    if (!found)
        return std::nullopt;
    return models::workspace_company(found->company_id);
}

std::set<std::string> listed_workspaces(const ActionHandle& app, const std::string& company)
{
    std::set<std::string> ids;
    // A workspace with an empty company_id is listed for every company, whereas company_guard
    // treats it as belonging to "default".
    for (const auto& w : app.workspaces().lock()->list_workspaces())
        if (w.company_id == company || w.company_id.empty())
            ids.insert(w.id);
    return ids;
}

Result<void> company_guard(const ActionHandle& app, const std::string& workspace, const std::string& request_company)
{
    std::optional<std::string> owner = workspace_company(app, workspace);
    // An unknown workspace has no owner to conflict with, so it passes; callers cannot take
    // success as proof that the workspace exists.
    if (!owner || *owner == request_company)
        return {};
    return fail(ErrorKind::Conflict, "workspace belongs to another company");
}

}  // namespace pelunox::workflow_actions
