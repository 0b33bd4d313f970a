#pragma once
// The configuration files of the MCP servers, from the interface: list
// them, add one server's file, replace it, remove it. Each change is read
// again by the manager at once and takes effect without a restart: an added
// or edited server is connected (again), a removed one disconnected. The
// file is "<name>.toml" in the configuration folder, written whole through a
// temporary file; a client secret is never given back (only whether there
// is one), and an edit that leaves it out keeps the stored one.
//
// Bodies: {"name", "type", "command", "args", "env", "url", "oauth":
// {"client_id", "client_secret", "token_endpoint_auth_method",
// "client_metadata_url"}}. A body that is not JSON is refused as every JSON
// route refuses it (415, 413, 400); a field of the wrong type gives 422; a
// name that cannot be a file name gives 400; adding a name that exists 409;
// editing or removing an unknown one 404. Successes are 200.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::mcp_routes {

// GET /api/mcp-configs: {"configs": [{"file", "name", "type", ..., "has_client_secret"}
//                                    | {"file", "error"}]}
Response list_mcp_configs(const ApiState& state, Request& req);
// POST /api/mcp-configs
Awaitable<Response> add_mcp_config(ApiState state, Request& req);
// PUT /api/mcp-configs/{server}
Awaitable<Response> edit_mcp_config(ApiState state, Request& req);
// DELETE /api/mcp-configs/{server}
Response remove_mcp_config(const ApiState& state, Request& req);

}  // namespace pelunox::api::mcp_routes
