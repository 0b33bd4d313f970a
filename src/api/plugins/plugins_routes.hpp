#pragma once
// The plugin endpoints: the management routes over the plugin manager, the
// generic route into a plugin's own service, and the plugin API aliases
// (mounted at start, later ones reached through the router's fallback).

#include "api/http.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"
#include "plugins/forward.hpp"

namespace pelunox::api::plugins {

Response plugins_list(const ApiState& state, Request& req);
Awaitable<Response> plugins_install(const ApiState& state, Request& req);
Response plugins_nodes(const ApiState& state, Request& req);
Awaitable<Response> plugins_setup(const ApiState& state, Request& req);
Awaitable<Response> plugins_start(const ApiState& state, Request& req);
Response plugins_stop(const ApiState& state, Request& req);
Response plugins_set_enabled(const ApiState& state, Request& req);
Response plugins_uninstall(const ApiState& state, Request& req);
Response plugins_file(const ApiState& state, Request& req);

// "/api/plugins/{name}/api/{*path}", every method.
Awaitable<Response> plugins_proxy(const ApiState& state, Request& req);

// Forwards to the plugin below its alias; `below_alias` is the request path
// with the alias already taken off (a mounted alias), otherwise the alias is
// looked for at the start of the request path (the fallback). No manager:
// 503 "plugin host unavailable".
Awaitable<Response> plugin_alias_proxy(std::shared_ptr<pelunox::plugins::PluginManager> manager, std::string name,
                                       Request& req, bool below_alias);

// The router's fallback: "/api/<word>/..." of a plugin whose alias is
// "api/<word>"; anything else is 404 with an empty body.
Awaitable<Response> plugin_alias_fallback(const ApiState& state, Request& req);

// Mounts every installed plugin's alias (the first plugin in name order wins
// a shared alias) and sets plugin_alias_fallback as the fallback. An alias
// that cannot be mounted is reported on standard error and skipped.
void mount_plugin_aliases(Router& router, const ApiState& state);

// The fallback when the web UI is served from a folder: paths under "/api/"
// still go to `api_fallback` (the plugin aliases), everything else to `ui`.
Handler api_then_ui(Handler api_fallback, Handler ui);

}  // namespace pelunox::api::plugins
