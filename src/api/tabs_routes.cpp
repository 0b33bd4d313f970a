/*
 * Maps the side-panel tab endpoints onto the functions of ::pelunox::tabs and wraps their outcomes
 * in JSON. That namespace is reached through the alias use, because a bare tabs in here means
 * pelunox::api::tabs. Handlers that report just success or failure go through tab_answer; the
 * others build their own body.
 */
#include "api/tabs_routes.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "tabs/tab_actions.hpp"

namespace pelunox::api::tabs {

namespace {

namespace use = ::pelunox::tabs;

Response ok_answer()
{
    Json out = Json::object();
    out["ok"] = true;
    return json_response(200, out);
}

Response tab_answer(const Result<void>& outcome)
{
    if (!outcome)
        return error_response(outcome.error());
    return ok_answer();
}

}  // namespace

Response list_session_tabs(const ApiState& state, Request&)
{
    // The session id in the path is not read. This is the list that list_app_tabs answers in full,
    // cut down to two of its keys.
    Json all = use::list_app_tabs(*state.app);
    Json out = Json::object();
    out["tabs"] = std::move(all["tabs"]);
    out["active"] = std::move(all["active"]);
    return json_response(200, out);
}

Response activate_tab(const ApiState& state, Request& req)
{
    return tab_answer(use::activate_app_tab(*state.app, req.param("tab_id")));
}

// state is a copy held in the coroutine frame, so it stays usable while the close is awaited.
asio::awaitable<Response> close_tab(ApiState state, Request& req)
{
    auto closing = use::close_app_tab(*state.app, state.app->browser_engine.get(), req.param("tab_id"));
    auto closed = co_await std::move(closing);
    co_return tab_answer(closed);
}

Response list_app_tabs(const ApiState& state, Request&) { return json_response(200, use::list_app_tabs(*state.app)); }

Response get_app_tab(const ApiState& state, Request& req)
{
    auto tab = use::app_tab(*state.app, req.param("tab_id"));
    if (!tab)
        return error_response(404, "Tab not found");
    Json out = Json::object();
    out["tab"] = std::move(*tab);
    return json_response(200, out);
}

asio::awaitable<Response> open_app_tab(ApiState state, Request& req)
{
    auto body = json_body<OpenAppTabRequest>(req);
    if (!body)
        co_return std::move(body.error());
    // The values are matched to the fields of OpenTabInput by position, so their order has to
    // follow its declaration. focus is not part of the input and is passed separately.
    browser::OpenTabInput input{body->app, body->url, body->title, body->kind, body->content, body->path};
    bool focus = body->focus;
    auto opened = co_await use::open_app_tab(*state.app, std::move(input), focus);
    if (!opened)
        co_return error_response(opened.error());
    Json out = Json::object();
    out["tab"] = opened->tab.to_json();
    out["is_new"] = opened->is_new;
    co_return json_response(200, out);
}

Response undock_app_tab(const ApiState& state, Request& req)
{
    return tab_answer(use::undock_app_tab(*state.app, req.param("tab_id")));
}

Response dock_app_tab(const ApiState& state, Request& req)
{
    return tab_answer(use::dock_app_tab(*state.app, req.param("tab_id")));
}

}  // namespace pelunox::api::tabs
