#pragma once
// Carrying API calls and event streams to a remote app through the relay:
// an HTTP call to the relay's webhook entry of the app's API, and a
// WebSocket to its stream entry whose event frames become server-sent
// events here.

#include <chrono>
#include <cstddef>
#include <string>

#include "api/http.hpp"
#include "api/remote/remote_mode.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::remote {

// Largest request body carried to a remote app (16 MiB).
inline constexpr std::size_t kRemoteBodyLimit = 16u << 20;
// A forwarded call has no time limit of its own: it waits as long as the
// relay keeps the connection open (this bounds the server's idle watch).
inline constexpr std::chrono::seconds kRemoteCallWait = std::chrono::hours(24);

// `raw_path` is the path below "/api/" as it arrived (still percent-encoded):
// every segment is decoded and encoded again, so an encoded "/", "?" or "#"
// stays inside its segment; "." and ".." segments are refused.
Awaitable<Response> remote_forward_impl(ApiState state, std::string service, std::string raw_path, Request& req);

// An event stream of the remote app: the global one for an empty session id.
Awaitable<Response> remote_stream_impl(ApiState state, std::string service, std::string sid,
                                       RemoteOptions options = {});

// Ends once the share of `service` is on its way back: the relay session it
// came by went down (when it was up, `was_connected`), or the share was
// marked reconnecting or is gone. Looked at every 250 ms.
Awaitable<void> share_goes_down(ApiState state, std::string service, bool was_connected);

// Any method on /api/remote/{service}/api/{*path}, and GET
// /api/remote/{service}/api/sessions/{sid}/events.
Awaitable<Response> remote_api_proxy(ApiState state, Request& req);
Awaitable<Response> remote_events_tunnel(ApiState state, Request& req);

}  // namespace pelunox::api::remote
