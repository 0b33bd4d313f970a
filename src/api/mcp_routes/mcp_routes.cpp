#include "api/mcp_routes/mcp_routes.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "mcp/config.hpp"
#include "core/text/utf8.hpp"
#include "mcp/client.hpp"
#include "mcp/manager.hpp"
#include "mcp/oauth_flow.hpp"

namespace pelunox::api::mcp_routes {

namespace {

Json server_reply(const std::string& name, bool ok)
{
    Json out = Json::object();
    out["server"] = name;
    out["ok"] = ok;
    return out;
}

}  // namespace

asio::awaitable<Response> mcp_status(ApiState state, Request&)
{
    auto manager = state.app->mcp;
    co_await manager->ensure_connected();
    std::vector<std::string> names = manager->server_names();
    std::sort(names.begin(), names.end());
    Json servers = Json::array();
    for (const auto& name : names) {
        auto status = manager->server_status(name);
        Json tools = Json::array();
        size_t count = 0;
        if (auto client = manager->client(name)) {
            for (const auto& def : manager->offered_tools(name))
                tools.push_back(def.name);
            if (auto* c = std::get_if<pelunox::mcp::McpServerStatus::Connected>(&status.value))
                count = c->tools;
        }
        Json s = Json::object();
        s["name"] = name;
        s["status"] = status.display();
        s["tool_count"] = count;
        s["tools"] = std::move(tools);
        servers.push_back(std::move(s));
    }
    co_return json_response(200, Json{{"servers", std::move(servers)}});
}

Response mcp_server_tools(const ApiState& state, Request& req)
{
    const std::string name = req.param("server");
    Json out = Json::object();
    out["server"] = name;
    auto client = state.app->mcp->client(name);
    if (!client) {
        out["connected"] = false;
        out["error"] = state.app->mcp->server_status(name).display();
        return json_response(200, out);
    }
    out["connected"] = true;
    Json tools = Json::array();
    const std::vector<std::string> cut = state.app->mcp->cut_tools(name);
    for (const auto& def : state.app->mcp->offered_tools(name)) {
        Json t = Json::object();
        t["name"] = def.name;
        t["description"] = def.description;
        t["parameters"] = def.parameters;
        t["cut"] = std::find(cut.begin(), cut.end(), def.name) != cut.end();
        tools.push_back(std::move(t));
    }
    out["tools"] = std::move(tools);
    return json_response(200, out);
}

asio::awaitable<Response> mcp_connect(ApiState state, Request& req)
{
    const std::string name = req.param("server");
    auto manager = state.app->mcp;
    auto connected = co_await manager->connect_named(name);
    Json out = server_reply(name, connected.has_value());
    if (!connected)
        out["error"] = connected.error().message();
    co_return json_response(200, out);
}

Response mcp_disconnect(const ApiState& state, Request& req)
{
    const std::string name = req.param("server");
    state.app->mcp->disconnect(name);
    Json out = server_reply(name, true);
    out["status"] = "disconnected";
    return json_response(200, out);
}

namespace {

Json failed(std::string error)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(error);
    return out;
}

// After the sign-in: the server connected with its new token, the outcome
// announced with the server's status.
asio::awaitable<void> finish_sign_in(std::shared_ptr<app::AppState> app, pelunox::mcp::oauth::McpAuthSession session)
{
    const std::string name = session.server_name;
    auto signed_in = co_await pelunox::mcp::oauth::run_mcp_auth_session(
        std::move(session), [](const std::string&) -> Result<void> { return {}; });
    Json event = Json::object();
    event["server"] = name;
    event["ok"] = signed_in.has_value();
    if (signed_in)
        (void)co_await app->mcp->connect_named(name);
    else
        event["error"] = signed_in.error().message();
    event["status"] = app->mcp->server_status(name).display();
    events::emit_global(app->events, "mcp.auth.finished", std::move(event));
}

}  // namespace

asio::awaitable<Response> mcp_auth(ApiState state, Request& req)
{
    const std::string name = req.param("server");
    auto manager = state.app->mcp;
    auto config = manager->config(name);
    if (!config || !config->url)
        co_return json_response(
            200, failed("MCP server '" + name + "' has no URL configured (OAuth only applies to http/sse servers)"));
    // A server that refused a call for want of scopes is asked for those
    // together with the ones it granted already.
    auto session = co_await pelunox::mcp::oauth::begin_sign_in(pelunox::mcp::expand_server_config(*config),
                                                               manager->step_up_scopes(name));
    if (!session)
        co_return json_response(200, failed(session.error().message()));

    if (!pelunox::mcp::oauth::can_open_browser()) {
        // No browser here: the caller gets the address to open elsewhere;
        // the loopback callback finishes the sign-in in the background.
        Json out = Json::object();
        out["ok"] = true;
        out["server"] = name;
        out["pending"] = true;
        out["auth_url"] = session->auth_url;
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, finish_sign_in(state.app, std::move(*session)), asio::detached);
        co_return json_response(200, out);
    }
    auto signed_in = co_await pelunox::mcp::oauth::run_mcp_auth_session(std::move(*session));
    if (!signed_in)
        co_return json_response(200, failed(signed_in.error().message()));
    // The token is stored: the answer is success whatever the reconnection
    // gives.
    (void)co_await manager->connect_named(name);
    Json out = Json::object();
    out["ok"] = true;
    out["server"] = name;
    out["token_path"] = utf8_lossy(signed_in->token_path.string());
    co_return json_response(200, out);
}

}  // namespace pelunox::api::mcp_routes
