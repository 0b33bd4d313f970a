#include "staff/run/secretary_workspace.hpp"

#include "models/company_ids.hpp"

namespace pelunox::staff::run {

std::filesystem::path secretary_workspace_dir_for(const StaffHandle& app, std::string_view company_id)
{
    if (const auto& hook = app.secretary_workspace; hook->dir_for)
        return hook->dir_for(company_id);
    const std::string id = models::normalize_company_id(company_id);
    const std::string folder =
        id == models::default_company_id ? "secretary" : "secretary-" + models::sanitize_company_id(id);
    return app.data_dir / "activity" / "workspaces" / folder;
}

}  // namespace pelunox::staff::run
