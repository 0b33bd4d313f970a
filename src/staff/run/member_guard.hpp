#pragma once
// The guard of a staff member's actions: the shared guard narrowed to the
// member's state folder and the folders of its assigned workspaces, with
// its confirm-first patterns added; and the command-policy word of its turns.

#include <memory>
#include <string>

#include "chat/hooks.hpp"
#include "guard/forward.hpp"
#include "staff/handle.hpp"
#include "staff/staff.hpp"

namespace pelunox::staff::run {

using SharedGuard = std::shared_ptr<const guard::Guard>;

// The guard narrowed from the record itself (its folder, assignments and
// confirm_on). Workspaces that no longer exist, and blank workspace paths,
// add nothing to the scope.
SharedGuard member_guard(const SharedGuard& base, const StaffHandle& app, const Staff& staff);

// member_guard of the staff member of that name; null when there is none.
SharedGuard scoped_guard(const SharedGuard& base, const StaffHandle& app, const std::string& name);

// "confirm" when the member has confirm-first patterns, else "allow".
std::string staff_guard_policy(const Staff& staff);

}  // namespace pelunox::staff::run
