#pragma once
// The browser-free sign-in of a network app: the phone number starts the
// skill's login, the code completes it (the app becomes "connected" with its
// "webapp-network" channel and realtime session).

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

// POST /api/secretary/network-login/{name}: {"phone"} -> the skill's answer.
Awaitable<Response> secretary_network_login_start(ApiState state, Request& req);

// POST /api/secretary/network-login/{name}/code: {"code", "language"?} ->
// {"ok", "status", "channel_id", "user_id"}.
Awaitable<Response> secretary_network_login_submit(ApiState state, Request& req);

}  // namespace pelunox::api::secretary_routes
