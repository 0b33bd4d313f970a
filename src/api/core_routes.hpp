#pragma once
// The frame's own endpoints: health and shutdown, secrets, watched folders,
// and the all-events stream. Each handler takes the API state by value.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api {

// GET /api/health: {"status":"ok","role":<process role>}.
Response health(const ApiState& state, Request& req);
// The health answer of a process in `role`.
Response health_of(const std::string& role);
// POST /api/shutdown: only in the manager role; ends the process soon after.
Awaitable<Response> shutdown(ApiState state, Request& req);

namespace secrets_routes {
// GET /api/secrets: {"keys":[names...]}; never a value.
Response list_secrets(const ApiState& state, Request& req);
// PUT /api/secrets/{key}: body {"value": text}; anything else revokes.
Response set_secret(const ApiState& state, Request& req);
// DELETE /api/secrets/{key}: stores the empty value (revoked).
Response delete_secret(const ApiState& state, Request& req);
}  // namespace secrets_routes

Response list_fs_inputs(const ApiState& state, Request& req);
Response upsert_fs_input(const ApiState& state, Request& req);
Response delete_fs_input(const ApiState& state, Request& req);
Response add_fs_input_ignore(const ApiState& state, Request& req);
Response clear_fs_input_ignore(const ApiState& state, Request& req);
Response remove_fs_input_ignore(const ApiState& state, Request& req);

}  // namespace pelunox::api
