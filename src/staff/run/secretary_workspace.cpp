#include "staff/run/secretary_workspace.hpp"

#include "app/app_state.hpp"
#include "models/company_ids.hpp"

namespace pelunox::staff::run {

std::filesystem::path secretary_workspace_dir_for(const app::AppState& app, std::string_view company_id)
{
    const std::string company = models::normalize_company_id(company_id);
    const std::string folder =
        company == models::default_company_id ? "secretary" : "secretary-" + models::sanitize_company_id(company);
    return app.data_dir / "activity" / "workspaces" / folder;
}

}  // namespace pelunox::staff::run
