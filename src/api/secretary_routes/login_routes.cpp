/*
 * Runs the sign-in operations of a web app and turns their results into answers. The handlers read
 * the body, resolve the app of the path, move the id and company into locals and await one login
 * operation. Login and restart share a single coroutine that takes the operation as a function
 * pointer and first asks whether this installation can perform the sign-in at all. Code, confirm
 * and connect reply with the three status keys, whereas cancel replies with the company's
 * refreshed status.
 */
#include "api/secretary_routes/login_routes.hpp"

#include <fmt/format.h>

#include "api/secretary_routes/common.hpp"
#include "app/app_state.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/app_session.hpp"
#include "secretary/login/browser_login.hpp"
#include "secretary/login/confirm.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/login/hand.hpp"

namespace pelunox::api::secretary_routes {

namespace login = secretary::login;

namespace {

// The operation's object with "ok": true after its own keys.
Response object_answer(Result<Json> result)
{
    if (!result)
        return secretary_failure(result.error().message());
    Json answer = std::move(*result);
    // Set last, so it replaces an "ok" the operation may have put in its own object.
    answer["ok"] = true;
    return json_response(200, answer);
}

// A sign-in this installation cannot carry out, said when it is asked for
// rather than later in the app's status: the agent's sign-in opens a
// visible browser, which needs a display, and an OTP sign-in needs the
// Secretary's number. A public app needs neither; the hand sign-in says
// its own words when its window cannot open.
std::optional<std::string> cannot_sign_in(const ApiState& state, const std::string& company, const std::string& app_id,
                                          bool restart)
{
    const std::string normal = models::normalize_company_id(company);
    auto app = secretary::manager_of(*state.app)->webapp_for(normal, app_id);
    if (!app)
        return std::nullopt;  // the operation names the missing app itself
    // A restart of a public app does not take this way out and goes through the checks below.
    if (app->auth == "public" && !restart)
        return std::nullopt;
    // Both conditions are needed: an app in "user" mode on a surface other than desktop still has
    // to pass the display check.
    const bool by_hand = app->login_mode == "user" && *state.app->surface.lock() == models::Surface::desktop;
    if (by_hand)
        return std::nullopt;
    // An app without a title is named by its id in the message.
    const std::string title = app->title.empty() ? app->id : app->title;
    // Tested before the OTP number, so an OTP app lacking both a display and a number is refused
    // for the display first.
    if (!secretary::login::display_available())
        return fmt::format("{} cannot be signed in on this installation: its sign-in runs in a visible browser window, "
                           "and this manager has no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)",
                           title);
    // The company's settings are loaded only for OTP apps, since the left side of the condition
    // decides first.
    if (app->login_mode == "otp" && secretary::manager_of(*state.app)->load_for(normal).secretary_mobile.empty())
        return fmt::format("{} uses OTP login, but the Secretary mobile number is not set — save it in "
                           "Settings → Secretary first",
                           app->title);
    return std::nullopt;
}

using SignIn = asio::awaitable<Result<Json>> (*)(secretary::SecretaryRuntime, std::optional<std::string>, std::string,
                                                 std::string);

// The login and restart routes: the same opening, then the operation.
asio::awaitable<Response> sign_in_route(ApiState state, Request& req, SignIn operation, bool restart)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    // Runs while company and name are still whole; the call below moves them away. The refusal is
    // a 400, unlike the 404 for an app the company does not hold.
    if (auto refused = cannot_sign_in(state, company, name, restart))
        co_return secretary_failure(*refused);
    auto result = co_await operation(state, body->language, std::move(company), std::move(name));
    co_return object_answer(std::move(result));
}

}  // namespace

asio::awaitable<Response> secretary_login(ApiState state, Request& req)
{
    // The flag must agree with the operation: false lets a public app skip the sign-in checks,
    // which fits a plain login.
    co_return co_await sign_in_route(std::move(state), req, &login::start_login, false);
}

asio::awaitable<Response> secretary_login_restart(ApiState state, Request& req)
{
    // Passing true keeps the checks in force for public apps as well.
    co_return co_await sign_in_route(std::move(state), req, &login::restart_login, true);
}

asio::awaitable<Response> secretary_login_code(ApiState state, Request& req)
{
    // The body is required here, so a request without one is refused and does not fall back to
    // defaults.
    auto body = secretary_body<SecretaryCodeRequest>(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "name");
    if (!path)
        co_return std::move(path.error());
    std::string name = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto result =
        co_await login::submit_code(state, body->language, std::move(company), std::move(name), std::move(body->code));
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
    // The language comes first in this call and in connect_public, while the other login
    // operations take the state first.
    auto result = co_await login::confirm_login(body->language, state, std::move(company), std::move(name));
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
    // The company is passed without a move because the status answer below needs it again; the
    // name is not used after this call.
    auto cancelled = co_await login::cancel_login(state, body->language, company, std::move(name));
    if (!cancelled)
        co_return secretary_failure(cancelled.error().message());
    // Built after the cancel has finished, so the status is read from the state it left behind.
    co_return ok_with_status(state, models::normalize_company_id(company), Json::object());
}

asio::awaitable<Response> secretary_connect_app(ApiState state, Request& req)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    // The parameter is called "id" on this route and "name" on the sign-in routes; the string has
    // to match the route's pattern for the app to be found.
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto result = co_await login::connect_public(body->language, state, std::move(company), std::move(id));
    co_return status_answer(result);
}

}  // namespace pelunox::api::secretary_routes
