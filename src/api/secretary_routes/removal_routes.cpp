#include "api/secretary_routes/removal_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "secretary/login/removal.hpp"

namespace pelunox::api::secretary_routes {

namespace login = secretary::login;

namespace {

// {"ok": true, "secretary": <status>, <count_key>: <the operation's count>}.
Response ok_with_count(const ApiState& state, std::string_view company, const Json& result, const char* count_key)
{
    Json fields = Json::object();
    fields["secretary"] = secretary_status_json(state, company);
    fields[count_key] = result.value(count_key, Json(0));
    return secretary_ok(std::move(fields));
}

using RemoveEntry = asio::awaitable<Result<Json>> (*)(secretary::SecretaryRuntime, std::string, std::string,
                                                      std::string);

// One learned input or action of the app in the path, named by the path
// parameter `param`, removed by `remove`; the answer carries `count_key`.
asio::awaitable<Response> remove_entry_route(ApiState state, Request& req, const char* param, RemoveEntry remove,
                                             const char* count_key)
{
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto result = co_await remove(state, company, std::move(id), req.param(param));
    if (!result)
        co_return secretary_failure(result.error().message());
    co_return ok_with_count(state, company, *result, count_key);
}

}  // namespace

asio::awaitable<Response> secretary_remove_app(ApiState state, Request& req)
{
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    auto removed = co_await login::remove_app(state, company, id);
    if (!removed)
        co_return secretary_failure(removed.error().message());
    // The app id, not the channel id: the list of apps is what changed.
    events::emit_global(state.app->events, "channels.updated", Json{{"channel", id}});
    co_return ok_with_status(state, company, Json::object());
}

asio::awaitable<Response> secretary_remove_app_input(ApiState state, Request& req)
{
    co_return co_await remove_entry_route(std::move(state), req, "input", &login::remove_app_input, "inputs");
}

asio::awaitable<Response> secretary_remove_app_action(ApiState state, Request& req)
{
    co_return co_await remove_entry_route(std::move(state), req, "name", &login::remove_app_action, "actions");
}

}  // namespace pelunox::api::secretary_routes
