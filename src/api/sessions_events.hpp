#pragma once
// Frames of the chat side's event streams (GET /api/sessions/{sid}/events and
// GET /api/events; the handlers are declared in api/sessions_routes.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::api::sessions {

// The last event a per-session stream sends to a client that fell so far
// behind that its queue overflowed: the client reloads the session. Data:
// {"id": session id}. The global stream sends it with {} to a listener that
// lost events, and goes on: the client reloads what it shows.
inline constexpr std::string_view kReloadEvent = "session.reload";

// Events a per-session stream keeps for a client that reads slowly; one more
// and the client is told to reload.
inline constexpr std::size_t kSessionQueueCapacity = 4096;

// "data: <compact JSON>\nevent: <type>\n[id: <id_ms>\n]\n".
std::string event_frame(std::string_view type, const Json& data, std::optional<std::int64_t> id_ms);

}  // namespace pelunox::api::sessions
