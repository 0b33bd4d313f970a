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

#include "chat/hooks.hpp"
#include "staff/handle.hpp"

namespace pelunox::staff::run {

using staff::SecretaryWorkspaceHook;

// The root's hook (empty until the Secretary fills it in).
template <typename Root>
std::shared_ptr<SecretaryWorkspaceHook> secretary_workspace_hook(const Root& root)
{
    return root.registered.template get_or_create<SecretaryWorkspaceHook>();
}

std::filesystem::path secretary_workspace_dir_for(const StaffHandle& app, std::string_view company_id);

}  // namespace pelunox::staff::run
