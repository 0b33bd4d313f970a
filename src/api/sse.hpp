#pragma once
// Server-sent event responses. A handler answers with `sse::response(...)`;
// the server then writes the head and runs the stream on the connection:
//  - the source (a coroutine) pushes frames until it ends or is stopped;
//  - with the heartbeat on, an "__heartbeat" event (no data, no id) is sent
//    at once and then every period on a fixed schedule;
//  - after a period without any frame a comment ": keep-alive" is sent;
//  - when the client goes away the source is stopped.
// The default period is 15 s.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::sse {

inline constexpr std::chrono::milliseconds kDefaultPeriod{15'000};

// One event frame: "event: TYPE\ndata: DATA\nid: ID\n\n" (a data text with
// line breaks becomes several data lines; fields left empty are left out).
std::string format_event(std::string_view type, std::string_view data, std::optional<std::string_view> id);
// "event: __heartbeat\n\n".
std::string heartbeat_frame();
// ": keep-alive\n\n".
std::string keep_alive_frame();

// Current UTC time in milliseconds since the epoch, as event ids use it.
std::int64_t now_ms();

// Where a source puts its frames; only valid inside the source coroutine.
// Pushing never waits. A source that produces as fast as it can awaits
// room() before each frame, so that a client that reads slowly holds the
// source back instead of growing the frames waiting to be written.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void push(std::string frame) = 0;
    // Resumes once the frames waiting to be written are below the high-water
    // mark, or the stream is ending.
    virtual Awaitable<void> room() = 0;
};

// Bytes of frames waiting to be written above which room() holds a source.
inline constexpr std::size_t kHighWater = 256 * 1024;

struct Stream {
    // Runs until the source ends; pushes frames into the sink.
    std::function<Awaitable<void>(Sink&)> source;
    // Makes the source end soon (called when the client is gone).
    std::function<void()> stop;
    bool heartbeat = true;
    std::chrono::milliseconds period = kDefaultPeriod;
};

// A 200 answer with content type text/event-stream that runs the stream.
Response response(Stream stream);

}  // namespace pelunox::api::sse
