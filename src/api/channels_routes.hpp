#pragma once
// The connector and channel endpoints, and the company scope of channels.
//
//   GET    /api/connectors                                  -> {"connectors", "channels"} of every company
//   GET    /api/connectors/{name}/status                    -> {"connector", "channels"}; 200 {"error"} when the
//                                                              kind is not installed
//   GET    /api/workspaces/{wid}/channels                   -> {"channels": [channel + "manager_peer", ...]}
//   GET    /api/workspaces/{wid}/channel-capabilities       -> {"channels", "workspace": manifest of wid}
//   PUT    /api/workspaces/{wid}/channels                   -> {"ok": true, "channel"}
//   DELETE /api/workspaces/{wid}/channels/{id}              -> {"ok": true}
//   POST   /api/workspaces/{wid}/channels/{id}/ignore       -> {"ok": true, "added": bool}
//   DELETE /api/workspaces/{wid}/channels/{id}/ignore/{peer} -> {"ok": true, "removed": bool}
//   DELETE /api/workspaces/{wid}/channels/{id}/ignore       -> {"ok": true, "cleared": n}
//
// Channels are not kept per workspace: {wid} only names the workspace that
// an upsert fills in and whose manifest the capability listing adds. The
// listings carry the built-in "files" channel, made from the watchers.
// A Secretary web-app channel belongs to one company; the listings hide it
// from the others and the changing routes refuse it to them (409).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/state.hpp"
#include "connectors/types.hpp"

namespace pelunox::api::channels {

// The company that owns a web-app channel whose config names `app`: its
// config's "company" when that is a non-empty string (normalised), else
// the company of a Secretary workspace, else the company whose Secretary
// holds the app.
std::string channel_company_of(const ApiState& state, const connectors::Channel& channel, std::string_view app);
// The channels the company may see, in their order.
std::vector<connectors::Channel> visible_channels(std::vector<connectors::Channel> channels, const ApiState& state,
                                                  std::string_view company);
// Nothing when the company may change the channel (or no channel has the
// id), else the 409 answer.
std::optional<Response> check_channel_company(const ApiState& state, std::string_view company,
                                              std::string_view channel_id);

// The company of a Secretary workspace id ("builtin-secretary" gives
// "default", "builtin-secretary-<c>" gives c normalised), else nothing.
std::optional<std::string> secretary_workspace_company(std::string_view workspace_id);

Response list_connectors(const ApiState& state, Request& req);
Response connector_status(const ApiState& state, Request& req);
Response list_channels(const ApiState& state, Request& req);
Response workspace_channels(const ApiState& state, Request& req);
Response upsert_channel(const ApiState& state, Request& req);
Response delete_channel(const ApiState& state, Request& req);
Response add_channel_ignore(const ApiState& state, Request& req);
Response remove_channel_ignore(const ApiState& state, Request& req);
Response clear_channel_ignore(const ApiState& state, Request& req);

}  // namespace pelunox::api::channels
