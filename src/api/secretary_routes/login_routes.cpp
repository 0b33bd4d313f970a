#include "api/secretary_routes/login_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "models/company_ids.hpp"
#include "secretary/login/app_session.hpp"
#include "secretary/login/browser_login.hpp"
#include "secretary/login/confirm.hpp"
#include "secretary/login/connect.hpp"

namespace pelunox::api::secretary_routes {

namespace login = secretary::login;

namespace {

// The operation's object with "ok": true after its own keys.
Response object_answer(Result<Json> result)
{
    if (!result)
        return secretary_failure(result.error().message());
    Json answer = std::move(*result);
    answer["ok"] = true;
    return json_response(200, answer);
}

using SignIn = asio::awaitable<Result<Json>> (*)(chat::ChatRuntime, std::optional<std::string>, std::string,
                                                 std::string);

// The login and restart routes: the same opening, then the operation.
asio::awaitable<Response> sign_in_route(ApiState state, Request& req, SignIn operation)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    std::optional<std::string> language = body->language;
    chat::ChatRuntime runtime = state;
    auto result = co_await operation(std::move(runtime), std::move(language), std::move(company), std::move(name));
    co_return object_answer(std::move(result));
}

}  // namespace

// Every argument of a co_await is named first: g++ 12 destroys the
// temporaries of such a statement twice.

asio::awaitable<Response> secretary_login(ApiState state, Request& req)
{
    co_return co_await sign_in_route(std::move(state), req, &login::start_login);
}

asio::awaitable<Response> secretary_login_restart(ApiState state, Request& req)
{
    co_return co_await sign_in_route(std::move(state), req, &login::restart_login);
}

asio::awaitable<Response> secretary_login_code(ApiState state, Request& req)
{
    auto body = secretary_body<SecretaryCodeRequest>(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    std::optional<std::string> language = body->language;
    std::string code = body->code;
    chat::ChatRuntime runtime = state;
    auto result = co_await login::submit_code(std::move(runtime), std::move(language), std::move(company),
                                              std::move(name), std::move(code));
    co_return status_answer(result);
}

asio::awaitable<Response> secretary_login_confirm(ApiState state, Request& req)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    std::optional<std::string> language = body->language;
    chat::ChatRuntime runtime = state;
    auto result = co_await login::confirm_login(std::move(language), std::move(runtime), std::move(company),
                                                std::move(name));
    co_return status_answer(result);
}

asio::awaitable<Response> secretary_login_cancel(ApiState state, Request& req)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    std::optional<std::string> language = body->language;
    auto cancelled = co_await login::cancel_login(state, std::move(language), company, std::move(name));
    if (!cancelled)
        co_return secretary_failure(cancelled.error().message());
    co_return ok_with_status(state, models::normalize_company_id(company), Json::object());
}

asio::awaitable<Response> secretary_connect_app(ApiState state, Request& req)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    std::optional<std::string> language = body->language;
    chat::ChatRuntime runtime = state;
    auto result = co_await login::connect_public(std::move(language), std::move(runtime), std::move(company),
                                                 std::move(id));
    co_return status_answer(result);
}

}  // namespace pelunox::api::secretary_routes
