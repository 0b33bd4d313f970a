#include "api/secretary_routes/session_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "secretary/login/app_session.hpp"
#include "secretary/network_skill/network_skill.hpp"

namespace pelunox::api::secretary_routes {

namespace login = secretary::login;

asio::awaitable<Response> secretary_check(ApiState state, Request& req)
{
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto verdict = co_await login::check(state.app, std::move(company), std::move(name));
    if (!verdict)
        co_return secretary_failure(verdict.error().message());
    co_return secretary_ok(Json{{"status", *verdict}});
}

asio::awaitable<Response> secretary_logout(ApiState state, Request& req)
{
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto done = co_await login::logout(state.app, std::move(company), std::move(name));
    if (!done)
        co_return secretary_failure(done.error().message());
    co_return secretary_ok(Json{{"status", "none"}});
}

asio::awaitable<Response> secretary_heal_session(ApiState state, Request& req)
{
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto uid =
        co_await secretary::network_skill::heal_session_from_browser(state.app, std::move(company), std::move(id));
    if (!uid)
        co_return secretary_failure(uid.error().message());
    co_return secretary_ok(Json{{"uid", *uid}});
}

}  // namespace pelunox::api::secretary_routes
