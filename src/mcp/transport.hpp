#pragma once
// The carrier of one MCP session: it sends JSON-RPC messages to a server and
// hands every message the server sends to the session's sink. Three kinds
// exist: a child process over its standard input and output, streamable
// HTTP, and the legacy HTTP transport with an event stream.
//
// A transport reports its own end through the sink once (the child exited,
// the stream broke); the session then fails its pending requests with that
// error and refuses later ones.

#include <cstdint>
#include <functional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::mcp {

struct TransportSink {
    std::function<void(Json message)> message;
    std::function<void(Error error)> closed;
    // A reply stream ended before it answered the request it was opened
    // for: that request fails with the error.
    std::function<void(int64_t id, Error error)> unanswered;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Starts delivering inbound messages; called once, before any send.
    virtual void start(TransportSink sink) = 0;
    // Sends one message; completes when it has been handed over (for HTTP:
    // when the server has accepted the POST).
    virtual Awaitable<Result<void>> send(Json message) = 0;
    // The protocol version agreed in the handshake; HTTP transports name it
    // on every later request.
    virtual void set_protocol_version(std::string version) {}
    // Ends the transport: aborts its background work and lets the server
    // know where the transport has a way to. Never fails; idempotent.
    virtual Awaitable<void> close() = 0;
};

}  // namespace pelunox::mcp
