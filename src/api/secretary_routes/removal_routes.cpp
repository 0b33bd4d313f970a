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

}  // namespace

// Every argument of a co_await is named first: g++ 12 destroys the
// temporaries of such a statement twice.

asio::awaitable<Response> secretary_remove_app(ApiState state, Request& req)
{
    std::string id = req.param("id");
    if (auto refused = check_app_company(state, req.headers, id))
        co_return std::move(*refused);
    std::string company = request_company(state, req.headers);
    chat::ChatRuntime runtime = state;
    std::string op_company = company, op_id = id;
    auto removed = co_await login::remove_app(std::move(runtime), std::move(op_company), std::move(op_id));
    if (!removed)
        co_return secretary_failure(removed.error().message());
    // The app id, not the channel id: the list of apps is what changed.
    events::emit_global(state.app->events, "channels.updated", Json{{"channel", id}});
    co_return ok_with_status(state, company, Json::object());
}

asio::awaitable<Response> secretary_remove_app_input(ApiState state, Request& req)
{
    std::string id = req.param("id");
    if (auto refused = check_app_company(state, req.headers, id))
        co_return std::move(*refused);
    std::string company = request_company(state, req.headers);
    chat::ChatRuntime runtime = state;
    std::string op_company = company, input = req.param("input");
    auto result = co_await login::remove_app_input(std::move(runtime), std::move(op_company), std::move(id),
                                                   std::move(input));
    if (!result)
        co_return secretary_failure(result.error().message());
    co_return ok_with_count(state, company, *result, "inputs");
}

asio::awaitable<Response> secretary_remove_app_action(ApiState state, Request& req)
{
    std::string id = req.param("id");
    if (auto refused = check_app_company(state, req.headers, id))
        co_return std::move(*refused);
    std::string company = request_company(state, req.headers);
    chat::ChatRuntime runtime = state;
    std::string op_company = company, name = req.param("name");
    auto result = co_await login::remove_app_action(std::move(runtime), std::move(op_company), std::move(id),
                                                    std::move(name));
    if (!result)
        co_return secretary_failure(result.error().message());
    co_return ok_with_count(state, company, *result, "actions");
}

}  // namespace pelunox::api::secretary_routes
