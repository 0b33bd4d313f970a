#pragma once
// The user profile of the request's company ("persona.md" in the data
// directory's "ai" folder, one file per company) over the API, read only:
// the profile rebuild is what writes it.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::profile_routes {

// GET /api/memory/profile: {"company", "exists", "text"} ("" when the
// company has no profile yet).
Response get_profile(const ApiState& state, Request& req);

}  // namespace pelunox::api::profile_routes
