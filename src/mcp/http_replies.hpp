#pragma once
// What the two HTTP transports share: the bearer header, status texts,
// recognising and reading event-stream replies, reading JSON-RPC messages
// from a body or an event, and URLs made safe for logs and stored errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/event_stream.hpp"
#include "mcp/transport.hpp"

namespace pelunox::http {
class Response;
class Headers;
}  // namespace pelunox::http

namespace pelunox::mcp {

// The largest JSON reply body read.
inline constexpr size_t kReplyLimit = 16u << 20;

// "Bearer <token>"; refuses a token with a control character other than
// tab ("invalid bearer token header: failed to parse header value").
Result<std::string> bearer_header_value(std::string_view token);

// "404 Not Found"; "<n> <unknown status code>" for a number without a
// standard phrase.
std::string status_text(int status);

// True when Content-Type is printable ASCII (or tab) and contains
// "text/event-stream" (case-sensitive).
bool is_event_stream_content_type(std::optional<std::string_view> content_type);
bool is_event_stream_response(const http::Response& response);

// The body of a refused answer, or the empty text when it cannot be read.
Awaitable<std::string> read_error_body(http::Response& response);

// One JSON-RPC message (an object) or a batch (an array of them).
Result<std::vector<Json>> parse_messages(std::string_view payload);

// The URL without user-info, with every query value replaced by "***".
std::string redact_url(std::string_view address);

// How one event stream ended: whether it carried the answer to the request
// it was opened for, where it can be resumed, and the reading's error.
struct StreamEnd {
    bool answered = false;
    SseCursor cursor;
    Result<void> read = ok();
};

// The handler of an event stream's events: every JSON-RPC message in them
// goes to the sink, event data that is not one is logged (`label` names the
// stream) and skipped; `*answered` is set once the answer to `request_id`
// has passed.
SseHandler message_event_handler(std::shared_ptr<const TransportSink> sink, std::string server_name, std::string label,
                                 std::optional<int64_t> request_id, bool* answered);

// Reads an event stream to its end, handing each message to the sink.
// Event data that is not JSON is logged and skipped; `label` names the
// stream in the log line written on a failure. Nothing is logged once
// `aborted` fired (the transport is closing).
Awaitable<StreamEnd> read_event_stream(http::Response response, std::shared_ptr<const TransportSink> sink,
                                       std::string server_name, std::string label, std::optional<int64_t> request_id,
                                       CancelToken aborted);

// read_event_stream, and when `request_id` is given and the stream ends or
// fails before answering it, the sink is told so the request fails instead
// of waiting for ever.
Awaitable<void> read_reply_stream(http::Response response, std::shared_ptr<const TransportSink> sink,
                                  std::string server_name, std::string label, std::optional<int64_t> request_id,
                                  CancelToken aborted);

// The id of a request (nothing for notifications and answers).
std::optional<int64_t> request_id_of(const Json& message);

}  // namespace pelunox::mcp
