#include "pack_flows/secretary_calls.hpp"

#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"

namespace pelunox::pack_flows {

bool secretary_joins_groups(const secretary::SecretaryHandle& app, const std::string& company_id)
{
    return secretary::manager_of(app) && secretary::manager_of(app)->load_for(company_id).auto_join_groups;
}

void refresh_secretary_assignments(const secretary::SecretaryHandle& app)
{
    secretary::workspace::ensure_workspace_assignments(app);
}

}  // namespace pelunox::pack_flows
