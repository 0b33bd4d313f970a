#pragma once
// The folder of a company's Secretary workspace, where staff turns without a
// workspace of their own work: the Secretary configuration's folder when
// set, else "activity/workspaces/secretary" of the data directory for the
// default company, "secretary-<company>" (the sanitised id) for any other.

#include <filesystem>
#include <string_view>

#include "app/forward.hpp"

namespace pelunox::staff::run {

std::filesystem::path secretary_workspace_dir_for(const app::AppState& app, std::string_view company_id);

}  // namespace pelunox::staff::run
