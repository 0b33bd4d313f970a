#pragma once
// The model a staff member works with: its own model id when an enabled
// model of that id is configured, else the default model, else nothing.

#include <optional>
#include <string>

#include "chat/hooks.hpp"
#include "staff/handle.hpp"
#include "staff/staff.hpp"

namespace pelunox::staff::run {

struct StaffModel {
    std::string model_id;
    // The provider's name, which the run takes as its wire format.
    std::string provider;
    std::string provider_id;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;

    bool operator==(const StaffModel&) const = default;
};

// Under the provider store's lock. A disabled model of the member's id is
// passed over; no usable model gives the empty StaffModel.
StaffModel resolve_model(const StaffHandle& app, const Staff& staff);

}  // namespace pelunox::staff::run
