#include "api/serve.hpp"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "api/routes.hpp"
#include "api/server.hpp"
#include "api/plugins/plugins_routes.hpp"
#include "api/remote/remote_mode.hpp"
#include "api/static_files.hpp"
#include "app/app_state.hpp"
#include "mcp/manager.hpp"
#include "platform/backend_error.hpp"
#include "platform/netif.hpp"

namespace pelunox::api {

namespace {
void say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
void complain(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}
// Holds the manager for as long as the pass runs.
asio::awaitable<void> connect_mcp_servers(std::shared_ptr<mcp::McpManager> manager)
{
    co_await manager->ensure_connected();
}
}  // namespace

std::optional<std::string> server_password()
{
    const char* pw = std::getenv("PELUNOX_SERVER_PASSWORD");
    if (!pw || !*pw)
        return std::nullopt;
    return std::string(pw);
}

std::optional<std::string> refuse_open_bind(const std::string& host, const std::optional<std::string>& password)
{
    if (password || platform::is_loopback(host))
        return std::nullopt;
    return fmt::format("pelunox: refusing to serve the API on {} without a password — it runs commands and reads "
                       "files on this machine. Set PELUNOX_SERVER_PASSWORD to serve beyond this machine, or use "
                       "--hostname 127.0.0.1.\n",
                       host);
}

asio::awaitable<void> serve(ApiState state, ServeOptions o)
{
    // The configured MCP servers connect in the background, one after the
    // other; the task outlives the server.
    if (state.app->mcp)
        asio::co_spawn(co_await asio::this_coro::executor, connect_mcp_servers(state.app->mcp), asio::detached);

    auto address = fmt::format("{}:{}", o.host, o.port);
    if (auto refusal = refuse_open_bind(o.host, o.password)) {
        platform::set_backend_error(std::string(refusal->substr(0, refusal->size() - 1)));
        complain(*refusal);
        co_return;
    }
    state.app->local_api_base.set(fmt::format("http://127.0.0.1:{}", o.port));

    auto router = api::router(state);
    if (!router) {
        auto msg = fmt::format("The PeluNox backend on {} stopped unexpectedly: {}", address, router.error().to_string());
        platform::set_backend_error(msg);
        complain(fmt::format("PeluNox API server on {} stopped unexpectedly: {}\n", address, router.error().to_string()));
        co_return;
    }
    if (o.dist)
        router->set_fallback(plugins::api_then_ui(router->fallback(), static_files(*o.dist)));

    SecurityOptions security;
    security.port = o.port;
    security.password = o.password;
    security.extra_origins = o.extra_origins;

    auto ex = co_await asio::this_coro::executor;
    auto listener = bind_listener(ex, o.host, o.port);
    if (!listener) {
        auto err = listener.error().to_string();
        platform::set_backend_error(fmt::format(
            "The PeluNox backend could not bind {}: {}. Another PeluNox (or another program) is probably using port "
            "{} — close it or run `pelunox stop`, then start PeluNox again.",
            address, err, o.port));
        complain(fmt::format(
            "PeluNox API FAILED to bind {}: {}. The app is running WITHOUT its backend — login, providers and most "
            "features will report network errors. Another PeluNox process probably owns :{} (see {}); stop it "
            "(`pelunox stop`) and restart the app.\n",
            address, err, o.port, (state.app->data_dir / "manager.lock").string()));
        co_return;
    }

    if (platform::is_wildcard(o.host)) {
        std::string text = fmt::format("PeluNox API listening on {} (all interfaces):\n  http://127.0.0.1:{}\n", address,
                                       o.port);
        for (const auto& url : platform::http_urls(o.port))
            text += "  " + url + "\n";
        say(text);
    } else {
        say(fmt::format("PeluNox API listening on http://{}\n", address));
    }

    if (o.on_listening)
        o.on_listening();
    auto service = std::make_shared<const ApiService>(std::move(*router), std::move(security),
                                                      remote::remote_mode_mw(state), o.gate);
    auto served = co_await serve_connections(*listener, service);
    if (!served) {
        auto err = served.error().to_string();
        platform::set_backend_error(fmt::format("The PeluNox backend on {} stopped unexpectedly: {}", address, err));
        complain(fmt::format("PeluNox API server on {} stopped unexpectedly: {}\n", address, err));
    }
}

}  // namespace pelunox::api
