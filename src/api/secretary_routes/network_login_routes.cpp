#include "api/secretary_routes/network_login_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "secretary/network_skill/network_skill.hpp"

namespace pelunox::api::secretary_routes {

namespace network_skill = secretary::network_skill;

namespace {

Response answer(const Result<Json>& result)
{
    if (!result)
        return secretary_failure(result.error().message());
    return json_response(200, *result);
}

}  // namespace

asio::awaitable<Response> secretary_network_login_start(ApiState state, Request& req)
{
    auto body = secretary_body<SecretaryNetworkLoginStartRequest>(req);
    if (!body)
        co_return std::move(body.error());
    auto result = co_await network_skill::login_start(state.app, request_company(state, req.headers), req.param("name"),
                                                      std::move(body->phone));
    co_return answer(result);
}

asio::awaitable<Response> secretary_network_login_submit(ApiState state, Request& req)
{
    auto body = secretary_body<SecretaryCodeRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string name = req.param("name");
    std::string company = request_company(state, req.headers);
    auto app = state.app;
    auto result = co_await network_skill::login_submit(std::move(app), std::move(company), std::move(name), std::move(body->code));
    co_return answer(result);
}

}  // namespace pelunox::api::secretary_routes
