#pragma once
// Remote mode: while a remote app (another installation that shares itself
// through the relay) is active, the API forwards what the user interface
// asks under "/api/" to that app, except the local paths and the requests
// marked "x-pelunox-internal: 1". This file holds the switch (activate,
// deactivate, status), the lookups the forwarding shares, and the layer that
// decides request by request.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/layer.hpp"
#include "api/state.hpp"

namespace pelunox::api::remote {

// Whether a request path (without query) stays on this installation in
// remote mode: exactly "/api/remote", "/api/health", "/api/reports" or
// "/api/shutdown"; or beginning with "/api/remote/", "/api/settings/bridge",
// "/api/bridge/", "/api/pelunox/" or "/api/plugin-host/" (local plugins call
// back into this installation, never into the remote app). Byte-exact.
bool remote_mode_local_path(std::string_view path);

// A copy of the first known share whose "service" is a text equal to the
// name, from the relay registry's share list.
std::optional<Json> remote_share(const ApiState& state, std::string_view service);

// A known share that is being taken up again after a new relay session of
// either side: calls to it answer 503 with kReconnecting meanwhile.
inline constexpr const char* kReconnecting = "the remote manager is reconnecting";
bool share_reconnecting(const Json& share);
// Whether the owner of the service's share ended this installation's
// connection to it (the share is not coming back on its own).
bool share_ended(const ApiState& state, std::string_view service);

// The relay's http(s) base address for entries, from bridge.json read afresh.
std::string bridge_entry_base(const ApiState& state);

// POST /api/remote/activate {"service"}, POST /api/remote/deactivate,
// GET /api/remote/status.
Response remote_activate(const ApiState& state, Request& req);
Response remote_deactivate(const ApiState& state, Request& req);
Response remote_status(const ApiState& state, Request& req);

struct RemoteOptions {
    // Quiet time after which a relayed event stream writes its keep-alive
    // comment.
    std::chrono::milliseconds keep_alive{15'000};
};

// The layer in front of the router: with an active remote, "/api/events"
// and "/api/sessions/{sid}/events" are relayed from the remote app's event
// socket and every other non-local "/api/" path is forwarded to its webhook
// entry. The active remote is read once per request.
Layer remote_mode_mw(ApiState state, RemoteOptions options = {});

}  // namespace pelunox::api::remote
