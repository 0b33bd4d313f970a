#pragma once
// The event-stream reader of the MCP HTTP transports. Its rules are the MCP
// servers' and differ from the model providers' reader in llm/: only a line
// feed ends a line (a lone carriage return stays in the line), an event that
// has only an "event:" field is delivered. "id" and "retry" are not handed
// to the handler; the reader keeps them as the stream's resume point (the
// id of the last event dispatched, a priming event without data included)
// and the wait the server asked for before reconnecting.
// The body is decoded as one UTF-8 stream (a character split between chunks
// is kept whole, invalid bytes become U+FFFD). A line or an event larger
// than the limit ends the stream with an error, so memory stays bounded.
//
//   SseReader reader([&](const std::optional<std::string>& name, std::string data) -> Result<void> {...});
//   TRY(reader.feed(chunk)); ...; TRY(reader.finish());

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::http {
class Response;
}

namespace pelunox::mcp {

inline constexpr size_t kSseLimit = 16u << 20;

// Called for each complete event; an error stops the reading.
using SseHandler = std::function<Result<void>(const std::optional<std::string>& name, std::string data)>;

// Applies one non-empty line to the pending event: comments are ignored,
// "data" appends a line, "event" sets the name, other fields are ignored.
void process_sse_line(std::string_view line, std::optional<std::string>& event_name,
                      std::vector<std::string>& data_lines);

// Delivers the pending event, if any (a name, even empty, or a data line),
// with its data lines joined by line feeds, and clears it.
Result<void> dispatch_sse_event(std::optional<std::string>& event_name, std::vector<std::string>& data_lines,
                                const SseHandler& on_event);

// Where a stream can be resumed and how long to wait before it is.
struct SseCursor {
    std::optional<std::string> last_event_id;
    std::optional<std::chrono::milliseconds> retry;
};

class SseReader {
public:
    explicit SseReader(SseHandler on_event, size_t limit = kSseLimit);

    const SseCursor& cursor() const { return cursor_; }

    // Takes the next chunk of the body.
    Result<void> feed(std::string_view bytes);
    // The body ended: applies a last unterminated line and delivers the
    // event still pending.
    Result<void> finish();

private:
    void decode(std::string_view bytes);
    Result<void> take_line(std::string_view line);

    SseHandler on_event_;
    size_t limit_;
    std::string pending_bytes_;  // an incomplete UTF-8 sequence at a chunk's end
    std::string buffer_;         // decoded text not yet split into lines
    size_t scanned_ = 0;         // bytes of buffer_ known to hold no line feed
    std::optional<std::string> event_name_;
    std::vector<std::string> data_lines_;
    size_t data_bytes_ = 0;
    std::optional<std::string> pending_id_;  // the "id" of the event being read
    SseCursor cursor_;
};

// Reads one event-stream response to its end. A failed chunk gives
// "failed reading SSE stream: {error}". `cursor`, when given, gets the
// reader's resume point however the reading ends.
Awaitable<Result<void>> process_sse_response(http::Response& response, SseHandler on_event,
                                             SseCursor* cursor = nullptr);

}  // namespace pelunox::mcp
