#include "api/bridge_settings.hpp"

#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/blocking.hpp"
#include "ssh_deploy/deploy_request.hpp"

namespace pelunox::api::remote {

asio::awaitable<Response> bridge_deploy_post(ApiState state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    auto connectors = state.app->connectors;
    auto work = [data_dir = state.app->data_dir, body = std::move(*body), connectors] {
        return ssh_deploy::deploy_relay(data_dir, body, [&] { connectors->bridge().kick.signal(); });
    };
    Json answer = co_await run_blocking(std::move(work));
    co_return json_response(200, answer);
}

}  // namespace pelunox::api::remote
