#pragma once
// Shaping a company's Secretary before and between its sign-ins: the
// first-run setup, the change of single settings (which also switches the
// company's Secretary on or off) and adding one web app. Each acts for the
// request's company and answers with its status after the change.
//
//   POST  /api/secretary/setup  {"user_mobile", "secretary_mobile", "social_apps": [{"name", "url"}]}
//         -> {"ok": true, "secretary": status}
//   PATCH /api/secretary/config {"user_mobile", "secretary_mobile", "auto_join_groups"?, "always_connected"?,
//                                "enabled"?, "workspace_dir"?, "thinking_mode"?}
//         -> {"ok": true, "secretary": status}
//   POST  /api/secretary/apps   {"name", "url", "auth", "login_mode", "usage", "username", "password",
//                                "refresh_minutes"}
//         -> {"ok": true, "app": the app as stored, "secretary": status}
//
// A refusal answers 400 {"ok": false, "error"} and changes nothing: the
// mobile numbers are checked before anything is written.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::secretary_routes {

Response secretary_setup(const ApiState& state, Request& req);

// Switching the Secretary on reconciles every company and starts the app
// watchers; switching it off closes the company's app browsers (at most
// about 10 s) before the answer.
Awaitable<Response> secretary_config_patch(ApiState state, Request& req);

Response secretary_add_app(const ApiState& state, Request& req);

}  // namespace pelunox::api::secretary_routes
