#pragma once
// Whether the model's processes are confined here, for the guard's settings.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::confinement_routes {

// GET /api/guard/confinement: {"active", "files", "network", "landlock_abi",
// "hidden": [folders], "kept": [folders inside them still reachable],
// "ports": [ports], "reason", and the other parts of confine::Status, the
// temporary folders among them ("temp", "temp_root")}: what holds (see
// platform/confine.hpp) and, when something does not, why in plain words.
Response get_confinement(const ApiState& state, Request& req);

}  // namespace pelunox::api::confinement_routes
