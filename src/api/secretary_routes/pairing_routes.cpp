#include "api/secretary_routes/pairing_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "app/app_state.hpp"
#include "secretary/onboarding/pairing.hpp"

namespace pelunox::api::secretary_routes {

namespace pairing = secretary::pairing;

Response secretary_pair_manager_start(const ApiState& state, Request& req)
{
    auto path = app_in_path(state, req, "id");
    if (!path)
        return std::move(path.error());
    auto answer = pairing::start_manager_pairing(state.app, state.runs->executor(), path->company, path->app_id);
    if (!answer)
        return secretary_failure(answer.error().message());
    return json_response(200, *answer);
}

Response secretary_pair_manager_cancel(const ApiState& state, Request& req)
{
    auto path = app_in_path(state, req, "id");
    if (!path)
        return std::move(path.error());
    auto cancelled = pairing::cancel_manager_pairing(*state.app, path->company, path->app_id);
    if (!cancelled)
        return secretary_failure(cancelled.error().message());
    return secretary_ok(Json::object());
}

}  // namespace pelunox::api::secretary_routes
