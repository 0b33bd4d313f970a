#pragma once
// The Secretary's workspaces: each company has one built-in workspace whose
// folder the Secretary's channel sessions and staff turns work in. The
// reconciliation makes that workspace exist for every company, moves stray
// Secretary sessions into it, and assigns the staff member "secretary" to
// every workspace of the company with the company's Secretary channels.
//
//   secretary::workspace::ensure_workspace_assignments(*app);  // after a workspace is made

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::workspace {

// The company's Secretary workspace folder: the configuration's
// `workspace_dir` (trimmed) when set, else "activity/workspaces/secretary"
// (default company) or "activity/workspaces/secretary-<sanitised id>" under
// the data directory. Neither creates nor checks the folder.
std::filesystem::path secretary_workspace_dir_for(const SecretaryHandle& app, std::string_view company);
std::filesystem::path secretary_workspace_dir(const SecretaryHandle& app);

// The company's web app, or "unknown web app '<id>' in this company — add it
// first (POST /api/secretary/apps)".
Result<WebApp> require_app_for(const SecretaryHandle& app, std::string_view company, std::string_view app_id);

// Runs for the default company first, then every other company of the
// company store: the staff member, the built-in workspace, stray sessions
// and the assignments. Reports nothing; a failing store call is skipped.
void ensure_workspace_assignments(const SecretaryHandle& app);

}  // namespace pelunox::secretary::workspace
