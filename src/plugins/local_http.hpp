#pragma once
// HTTP/1.1 exchanges with a plugin's service on 127.0.0.1: one request, the
// whole answer read, everything bounded by one time limit. Health probes use
// a fresh connection each; plugin calls keep theirs open, in their plugin
// manager's pool, for the next call to the same port (connection_pool.hpp). Nothing here leaves the machine,
// so no TLS, proxy or redirect handling is needed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::plugins {

class ConnectionPool;

struct LocalReply {
    int status = 0;
    std::string body;
};

struct LocalRequest {
    std::string method = "GET";
    uint16_t port = 0;
    // The path as it is sent (starting with "/").
    std::string target = "/";
    // Sent as application/json when present.
    std::optional<std::string> json_body;
    std::chrono::milliseconds limit{60000};
    // Stop after the status line and headers (the body is not wanted); the
    // connection is closed.
    bool headers_only = false;
    // When set: use a kept connection to the port from this pool when it
    // holds one, and keep this one there when the server allows. A kept
    // connection the server closed in the meantime is replaced by a fresh
    // one only when the request did not get out (or, for a GET, when no
    // answer came). The call holds the pool until it ends.
    std::shared_ptr<ConnectionPool> keep_alive;
};

// The context of a failure while the body was read (after the headers).
inline constexpr std::string_view kBodyStage = "reading the body";

// The answer, or the failure's text ("Connection refused", "timed out" ...).
Awaitable<Result<LocalReply>> local_http(LocalRequest request);

}  // namespace pelunox::plugins
