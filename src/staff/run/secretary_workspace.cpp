#include "staff/run/secretary_workspace.hpp"

#include "app/app_state.hpp"
#include "models/company_ids.hpp"

namespace pelunox::staff::run {

std::shared_ptr<SecretaryWorkspaceHook> secretary_workspace_hook(const app::AppState& app)
{
    return app.registered.get_or_create<SecretaryWorkspaceHook>();
}

std::filesystem::path secretary_workspace_dir_for(const app::AppState& app, std::string_view company_id)
{
    if (auto hook = secretary_workspace_hook(app); hook->dir_for)
        return hook->dir_for(company_id);
    const std::string id = models::normalize_company_id(company_id);
    const std::string folder =
        id == models::default_company_id ? "secretary" : "secretary-" + models::sanitize_company_id(id);
    return app.data_dir / "activity" / "workspaces" / folder;
}

}  // namespace pelunox::staff::run
