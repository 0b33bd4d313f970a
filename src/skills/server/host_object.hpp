#pragma once
// The host object `pn` of an endpoint call: ten natives bound to what this
// call may touch (the skill's allowed origins, its state in the call's
// namespace, the call's emit sink). The prelude wraps them in the
// script-facing members.

#include <chrono>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "jsengine/context.hpp"
#include "skills/server/endpoint_skill.hpp"
#include "skills/server/ws_registry.hpp"

namespace pelunox::skills::server {

// Where a call's `pn.emit` events go: nowhere when empty; otherwise the
// channel it runs for and the function that hands the event on.
struct EmitSink {
    std::string channel_id;
    std::function<void(const std::string& channel_id, const Json& event)> publish;
    bool empty() const { return !publish; }
};

// The context of one endpoint call.
struct EndpointCtx {
    std::string channel_id;  // empty for no channel
    EmitSink emit_sink;
    // The handshake limit of the WebSocket connections this call opens.
    std::chrono::milliseconds ws_handshake_limit = kWsHandshakeLimit;
    // "ch:" + channel_id with a channel, "skill" without.
    std::string state_ns() const { return channel_id.empty() ? "skill" : "ch:" + channel_id; }
};

// Builds `pn` with `__http`, `__b64enc`, `__b64dec`, `__wsConnect`,
// `__wsSend`, `__wsRecv`, `__wsClose`, `__stateGet`, `__stateSet` and
// `__emit`, and sets it as a global last. The error is the engine's.
Result<void> register_helpers(jsengine::Context& context, const EndpointSkill& skill, const EndpointCtx& ctx);

}  // namespace pelunox::skills::server
