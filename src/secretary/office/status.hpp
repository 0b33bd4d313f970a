#pragma once
// The Secretary's status for one company, as its settings screen shows it:
// the switches, every web app with its sign-in, pairing and learning state,
// and how widely the staff member "secretary" is placed in the company's
// team rooms and workspaces. Read only; the Secretary endpoints answer it.
//
// An app entry never carries sign-in material: no password, password
// reference or session token, and no fields the screen does not show.

#include <string_view>

#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::daemon {

// Keys in order: enabled, user_mobile, secretary_mobile, auto_join_groups,
// always_connected, workspace_dir, thinking_mode, secretary_staff, apps
// (sorted by id bytes), groups_total, groups_with_secretary,
// workspaces_total, workspaces_with_secretary; and "config_problem" last
// while the company's configuration file was found unreadable and set
// aside. Never fails.
Json status_json_for(const SecretaryHandle& app, std::string_view company);
Json status_json(const SecretaryHandle& app);

}  // namespace pelunox::secretary::daemon
