#pragma once
// The routine endpoints under /api/routines: create, update, the enable
// switch, list, delete, run now, rerun and the planner. Bodies are read by
// the shared request-record reader (its plain-text 415/400/422 refusals);
// each handler hands the request to the routines use cases.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::routine_routes {

Response list_routines(const ApiState& state, Request& req);
Response create_routine(const ApiState& state, Request& req);
Response update_routine(const ApiState& state, Request& req);
Response set_routine_enabled(const ApiState& state, Request& req);
Response delete_routine(const ApiState& state, Request& req);
Awaitable<Response> run_routine_now(ApiState state, Request& req);
Awaitable<Response> rerun_routine(ApiState state, Request& req);
Awaitable<Response> plan_routine(ApiState state, Request& req);

}  // namespace pelunox::api::routine_routes
