#pragma once
// The share endpoints: this installation's own share in bridge.json, the
// shares and connections the relay last reported, and the connection
// requests, answers and ends sent through the live relay session. They
// never wait for the relay: outcomes arrive as bridge.share.* events.
//
//   GET  /api/bridge/shares                      -> {"connected", "shares"} (this installation's own left out)
//   GET  /api/bridge/share/connections           -> {"connections"}
//   PUT  /api/settings/bridge/share              -> {"ok": true, "share": {"enabled", "name", "key"}}
//   POST /api/bridge/share/connect               -> {"ok": true, "pending": true}; 400 no key; 503 no session
//   POST /api/bridge/share/connect/{request_id}  -> {"ok": true}; 503 no session
//   POST /api/bridge/share/disconnect            -> {"ok": true}; 400 no service; 503 no session

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::remote {

Response bridge_shares_get(const ApiState& state, Request& req);
Response bridge_share_connections_get(const ApiState& state, Request& req);
Response bridge_share_put(const ApiState& state, Request& req);
Response bridge_share_connect_post(const ApiState& state, Request& req);
Response bridge_share_connect_confirm_post(const ApiState& state, Request& req);
Response bridge_share_disconnect_post(const ApiState& state, Request& req);

}  // namespace pelunox::api::remote
