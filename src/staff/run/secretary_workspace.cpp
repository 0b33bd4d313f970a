#include "staff/run/secretary_workspace.hpp"

#include "secretary/office/workspace.hpp"

namespace pelunox::staff::run {

std::filesystem::path secretary_workspace_dir_for(const app::AppState& app, std::string_view company_id)
{
    return secretary::workspace::secretary_workspace_dir_for(app, company_id);
}

}  // namespace pelunox::staff::run
