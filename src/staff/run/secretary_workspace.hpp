#pragma once
// The folder of a company's Secretary workspace, where staff turns without a
// workspace of their own work: the Secretary configuration's folder when
// set, else "activity/workspaces/secretary" of the data directory for the
// default company, "secretary-<company>" (the sanitised id) for any other.
// The Secretary fills in the hook at start (through the root's registered
// states) to give the folder its configuration names; without it every
// company gets the default folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/forward.hpp"

namespace pelunox::staff::run {

struct SecretaryWorkspaceHook {
    std::function<std::filesystem::path(std::string_view company_id)> dir_for;
};

// The root's hook (empty until the Secretary fills it in).
std::shared_ptr<SecretaryWorkspaceHook> secretary_workspace_hook(const app::AppState& app);

std::filesystem::path secretary_workspace_dir_for(const app::AppState& app, std::string_view company_id);

}  // namespace pelunox::staff::run
