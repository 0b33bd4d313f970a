#pragma once
// What a pack installation asks of the Secretary: whether it joins new team
// rooms of a company by itself, and bringing its staff member and workspace
// assignments of every company up to date once new workspaces exist.

#include <string>

#include "secretary/core/handle.hpp"

namespace pelunox::pack_flows {

// The company's Secretary configuration says `auto_join_groups`.
bool secretary_joins_groups(const secretary::SecretaryHandle& app, const std::string& company_id);

// The Secretary's member and assignments of every company, refreshed; no
// outcome is used.
void refresh_secretary_assignments(const secretary::SecretaryHandle& app);

}  // namespace pelunox::pack_flows
