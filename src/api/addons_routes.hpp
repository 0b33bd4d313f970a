#pragma once
// The addon store endpoints: each reads its request and calls the addon
// store use case, whose answer (a status and a JSON object beginning with
// "ok") is returned as it stands.
//
//   GET    /api/addons                              catalogue (?type=skill|plugin|mcp|pack)
//   GET    /api/addons/{name}/detail                the store's detail under "result"
//   POST   /api/addons/{name}/install               install by kind
//   POST   /api/addons/publish                      publish a local addon
//   POST   /api/addons/{name}/rate                  {"stars": 0..255}
//   POST   /api/addons/{name}/comment               {"text"}
//   DELETE /api/addons/{name}/comments/{comment_id} (a signed 64-bit id)
//   POST   /api/addons/{name}/report                {"reason", "description"}

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::addons {

Awaitable<Response> list_addons(ApiState state, Request& req);
Awaitable<Response> addon_detail(ApiState state, Request& req);
Awaitable<Response> install_addon(ApiState state, Request& req);
Awaitable<Response> publish_addon(ApiState state, Request& req);
Awaitable<Response> rate_addon(ApiState state, Request& req);
Awaitable<Response> comment_addon(ApiState state, Request& req);
Awaitable<Response> delete_addon_comment(ApiState state, Request& req);
Awaitable<Response> report_addon(ApiState state, Request& req);

}  // namespace pelunox::api::addons
