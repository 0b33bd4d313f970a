#pragma once
// The MCP server endpoints: the configured servers with their state and
// tools, one server's tools in full, connect, disconnect, and the OAuth
// sign-in of an HTTP server: where a browser can be opened the request stays
// open while the user signs in (up to about three minutes); where none can,
// it answers at once with the address to open ({"pending": true,
// "auth_url"}) and the loopback callback finishes the sign-in, announced by
// the event "mcp.auth.finished" {server, ok, error?, status}. Every answer
// is status 200.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::mcp_routes {

// GET /api/mcp: {"servers": [{"name", "status", "tool_count", "tools"}]}
Awaitable<Response> mcp_status(ApiState state, Request& req);
// GET /api/mcp/{server}
Response mcp_server_tools(const ApiState& state, Request& req);
// POST /api/mcp/{server}/connect
Awaitable<Response> mcp_connect(ApiState state, Request& req);
// DELETE /api/mcp/{server}
Response mcp_disconnect(const ApiState& state, Request& req);
// POST /api/mcp/{server}/auth
Awaitable<Response> mcp_auth(ApiState state, Request& req);

// How long the sign-in request may stay open: the browser step's 180 s and
// the discovery and token exchange around it.
inline constexpr std::chrono::seconds kAuthRouteLimit{240};

}  // namespace pelunox::api::mcp_routes
