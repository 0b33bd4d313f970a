#pragma once
// Relayed app-API calls: a request that another device sent to this
// manager's api entry on the relay, replayed against the manager's own HTTP
// API as a local, authorised call, and answered with an "entry.outbound"
// frame that carries the request's entry and request ids.

#include <string>
#include <string_view>

#include "connectors/bridge.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_entries {

// Starts one relayed call and returns at once; the answer is queued through
// `send` (dropped when the session has ended). `api_base` is the manager's
// "http://127.0.0.1:<port>". The call runs on `executor` (the session's
// loop, so the frame, the local call and the answer stay on one thread), or
// on the calls' own loop when none is given.
void proxy_webhook_to_local(Json frame, std::string api_base, connectors::BridgeRegistry::FrameSender send,
                            Executor executor = {});

// Whether a relayed call may reach this path of the local API: paths under
// "/api/" only, and none of those this installation keeps for its own user
// (remote access, bridge settings and shares, the maker's account, reports,
// shutdown, plugin-host calls). Others are answered 403.
bool relayed_route_allowed(std::string_view path);

// The answer frame for a request frame, on the calling thread (no time
// limit); proxy_webhook_to_local runs the same steps without blocking.
Json relay_local_call(const Json& frame, const std::string& api_base);

}  // namespace pelunox::bridge_entries
