#pragma once
// WebSocket connections of endpoint scripts: `pn.__wsConnect`, `__wsSend`,
// `__wsRecv` and `__wsClose`, answered with compact JSON text.
//
// Connections live in one process-wide table under a random non-zero 32-bit
// handle. A handle serves only the skill (skills folder and name) that
// opened it; to every other skill it is an unknown handle. A connection's
// task runs on the event loop of the evaluation that opened it and ends with
// that evaluation; sends and receives may come from any evaluation of the
// same skill, on any thread. Every frame sent is binary; received text and
// binary frames queue as bytes, at most 1,024 unread (newer ones are dropped
// beyond that). A receive hands out every queued frame before it reports
// "closed".

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/awaitable.hpp"

namespace pelunox::skills::server {

inline constexpr size_t kMaxInboxFrames = 1024;

// The limit of one opening handshake (and of a send's or a receive's wait
// for it), unless the call that opens the connection sets another.
inline constexpr std::chrono::milliseconds kWsHandshakeLimit{20000};

// {"ok":true,"handle":n} at once, before the handshake: its outcome shows in
// the first send or receive. The URL's origin must be in `allowed_origins`
// in its WebSocket form (wss://host[:port]) or its HTTP form. The
// connection keeps `handshake_limit` for its handshake and for every wait
// on it.
Awaitable<std::string> ws_connect(std::string owner, std::vector<std::string> allowed_origins, std::string url,
                                  std::string headers_json,
                                  std::chrono::milliseconds handshake_limit = kWsHandshakeLimit);
// {"ok":true} once the bytes are queued.
Awaitable<std::string> ws_send(std::string owner, std::uint32_t handle, std::string bytes);
// {"ok":true,"kind":"data","b64":...}, kind "closed" or kind "timeout"
// after max(limit_ms, 100) ms.
Awaitable<std::string> ws_recv(std::string owner, std::uint32_t handle, std::uint64_t limit_ms);
// Forgets the handle and its unread frames; the connection closes.
void ws_close(const std::string& owner, std::uint32_t handle);

}  // namespace pelunox::skills::server
