#include "api/secretary_routes/pairing_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "app/app_state.hpp"
#include "secretary/onboarding/pairing.hpp"

namespace pelunox::api::secretary_routes {

namespace pairing = secretary::pairing;

Response secretary_pair_manager_start(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    if (auto refused = check_app_company(state, req.headers, id))
        return std::move(*refused);
    auto answer = pairing::start_manager_pairing(state.app, state.runs->executor(), request_company(state, req.headers), id);
    if (!answer)
        return secretary_failure(answer.error().message());
    return json_response(200, *answer);
}

Response secretary_pair_manager_cancel(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    if (auto refused = check_app_company(state, req.headers, id))
        return std::move(*refused);
    auto cancelled = pairing::cancel_manager_pairing(*state.app, request_company(state, req.headers), id);
    if (!cancelled)
        return secretary_failure(cancelled.error().message());
    return secretary_ok(Json::object());
}

}  // namespace pelunox::api::secretary_routes
