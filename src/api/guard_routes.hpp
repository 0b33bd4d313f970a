#pragma once
// The guard's policy file over the API: reading "guard.json" and replacing
// it. A new text is compiled exactly as the guard compiles it at start and
// is written (atomically) only when that succeeds, so a refused text leaves
// the old file in place. Literal secret values never leave the manager: the
// answer shows them as «redacted», and a rule sent back with «redacted»
// keeps the value the file holds. A saved file replaces the running guard
// at once.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::guard_routes {

// GET /api/guard: {"path", "exists", "allow_private_network",
// "model_environment", "text", "problem"}. "allow_private_network" is the
// setting the model's web tools follow (guard::allow_private_network);
// "model_environment" the names the model's processes get besides the fixed
// set (guard::model_environment). "text" is the file
// as written, or its pretty form with literal secrets masked; null when the
// file is not JSON (it may hold secrets the masking cannot find). "problem"
// is why the guard refuses the file, else null.
Response get_guard(const ApiState& state, Request& req);
// PUT /api/guard: the body is the new file (a JSON object). 200 {"ok": true,
// "notes": [rules left out]}; 400 {"error"} for a text the guard refuses.
Response put_guard(const ApiState& state, Request& req);
// PUT /api/guard/private-network {"allowed": bool}: sets the file's
// top-level "allow_private_network" (the rest of the file kept; a missing
// file is made) and the running setting. 200 {"allow_private_network"};
// 400 for another body or a file that is not a JSON object.
Response put_private_network(const ApiState& state, Request& req);
// PUT /api/guard/model-environment {"names": [variable names]}: sets the
// file's top-level "model_environment", the names of the manager's
// environment the model's processes get besides the fixed set (the rest of
// the file kept; a missing file is made), from their next start on. 200
// {"model_environment"}; 400 for another body, a name that is no variable
// name or one that never passes (guard::model_environment_problem), or a
// file that is not a JSON object.
Response put_model_environment(const ApiState& state, Request& req);

}  // namespace pelunox::api::guard_routes
