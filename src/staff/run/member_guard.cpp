#include "staff/run/member_guard.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "guard/guard.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::staff::run {

SharedGuard member_guard(const SharedGuard& base, const StaffHandle& app, const Staff& staff)
{
    std::vector<std::filesystem::path> scope = {staff.state_dir()};
    {
        auto store = app.workspaces().lock();
        for (const auto& id : staff.workspaces()) {
            auto ws = store->get_workspace(id);
            if (!ws || unicode_blank(ws->path))
                continue;
            std::filesystem::path folder(ws->path);
            if (std::find(scope.begin(), scope.end(), folder) == scope.end())
                scope.push_back(std::move(folder));
        }
    }
    const guard::Guard& from = base ? *base : guard::Guard();
    return std::make_shared<const guard::Guard>(from.scoped(std::move(scope)).with_confirms(staff.guard.confirm_on));
}

SharedGuard scoped_guard(const SharedGuard& base, const StaffHandle& app, const std::string& name)
{
    auto staff = app.staff().lock()->get(name);
    if (!staff)
        return nullptr;
    return member_guard(base, app, *staff);
}

std::string staff_guard_policy(const Staff& staff) { return staff.guard.confirm_on.empty() ? "allow" : "confirm"; }

}  // namespace pelunox::staff::run
