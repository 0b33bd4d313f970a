#pragma once
// The plugin host API: the routes under "/api/plugin-host/" that plugin
// services call back into with the token they were started with. Every
// handler reads its inputs, then checks the token before anything else.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::plugins {

// "Authorization: Bearer <token>" naming the current token of an installed
// plugin (compared in constant time).
bool plugin_host_authorized(const ApiState& state, const Headers& headers);
// 401 {"ok": false, "error": "invalid plugin token"}.
Response plugin_host_unauthorized();

Response plugin_host_inbound(const ApiState& state, Request& req);
Response plugin_host_emit_event(const ApiState& state, Request& req);
Response plugin_host_channels_list(const ApiState& state, Request& req);
Response plugin_host_channel_upsert(const ApiState& state, Request& req);
Response plugin_host_channel_delete(const ApiState& state, Request& req);
Response plugin_host_workspaces(const ApiState& state, Request& req);
Response plugin_host_staff(const ApiState& state, Request& req);
Response plugin_host_bridge_entry(const ApiState& state, Request& req);

}  // namespace pelunox::api::plugins
