#pragma once
// Every way a model call can fail, as one value: LlmError. Also the retry
// delays, the text of provider errors inside a stream and the test whether
// such an error is transient, and plain sentences for transport failures.
//
// Codes: "rate_limited", "overloaded", "too_many_pending", "free_usage_limit",
// "insufficient_credit", "upstream_unavailable", "http", "parse", "network",
// "interrupted". Whether a code is worth retrying is one table for every
// source (is_retryable_code).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::http {
struct TransportError;
}

namespace pelunox::llm {

struct LlmError {
    // The full technical text; the error's display form.
    std::string message;
    // The short text meant for the user.
    std::string user_message;
    std::string code;
    // The HTTP status of the provider's reply (errors made by http()).
    std::optional<uint16_t> status;
    // The delay the provider asked for (errors made by http()).
    std::optional<uint64_t> retry_after_ms;
    // Repeating the same request later may succeed.
    bool retryable = false;
    // The connection was refused, reset or closed before any byte of the
    // answer came (a provider restarting, a listen backlog past its size):
    // nothing was read, and trying again at once is likely to get through.
    bool connection_failed = false;

    // A reply whose status is not a success. The body may be given whole:
    // it is classified and read from its first 64 KiB, and only the texts
    // kept in the error are cut (message to 2,000 characters, user message
    // to 300).
    static LlmError http(uint16_t status, std::optional<uint64_t> retry_after_ms,
                         std::string_view body);
    // A transport failure; `text` is usually transport_error_message(...).
    // URLs are removed from it.
    static LlmError network(std::string_view text);
    // A reply that cannot be decoded (the text begins with the caller's own
    // description of the failure).
    static LlmError parse(std::string_view text);
    // The call was stopped by its cancel flag.
    static LlmError interrupted();

    // Milliseconds to wait before attempt number `attempt`: the provider's
    // delay (capped at 120,000) or the default table.
    uint64_t retry_delay(unsigned attempt) const;

    // The display form: exactly `message`.
    const std::string& to_string() const { return message; }
};

namespace errors {

// Longest stored error body, HTTP message and user message (characters).
inline constexpr size_t kBodyLimit = 2000;
inline constexpr size_t kUserMessageLimit = 300;
// How much of an error body is read for classification (bytes).
inline constexpr size_t kClassifyLimit = 64 * 1024;

// Whether an error of this code may succeed when repeated: false for
// "free_usage_limit", "insufficient_credit", "upstream_unavailable", "http",
// "parse" and "interrupted"; true for every other code.
bool is_retryable_code(std::string_view code);

// Default delays: attempts 0-2 wait 10 s, 3 waits 30 s, 4 waits 60 s, later
// ones 120 s.
uint64_t retry_delay_for_attempt(unsigned attempt);

// The wait before trying again after the `retry`-th connection in a row
// (counted from 0) that failed before any byte of the answer
// (LlmError::connection_failed): 250 ms doubling up to 4 s, spread over
// +-25% by `spread` (0 to 1, drawn at random by the caller) so that the
// many calls one blip cut do not all come back at the same instant. Such
// a failure clears in moments: it never waits as a refusal (429, 5xx) does.
inline constexpr uint64_t kConnectionRetryFirstMs = 250;
inline constexpr uint64_t kConnectionRetryMaxMs = 4000;
uint64_t connection_retry_delay_ms(unsigned retry, double spread);
// While the provider begins answers to other requests (a balancer with one
// bad backend of several), a failed connection is a blip: it is tried again
// after this wait (spread as above), up to this many times in a row, before
// the doubling waits take over.
inline constexpr uint64_t kConnectionBlipRetryMs = 50;
inline constexpr unsigned kConnectionBlipRetries = 8;
uint64_t connection_blip_delay_ms(double spread);
// A draw for connection_retry_delay_ms.
double connection_retry_spread();

// Whether a transport failure of a request whose answer has not begun is
// one of the connection (refused, reset, closed).
bool is_connection_failure(const http::TransportError& error);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The delay asked for by "retry-after-ms" (milliseconds) or "retry-after"
// (seconds, or an RFC 2822 / HTTP date); names matched without regard to
// case. Values with bytes other than tab and visible ASCII are ignored.
// `now_ms` is the current time for date values.
std::optional<uint64_t> parse_retry_after(const HeaderList& headers, uint64_t now_ms);
std::optional<uint64_t> parse_retry_after(const HeaderList& headers);

// A known provider error condition in an error body: (code, user text).
std::optional<std::pair<std::string, std::string>> classify_error(std::string_view body);

// The text of a provider error object inside a stream: "message (code)",
// the message or the code alone, or "Provider error".
std::string error_event_message(const Json& error);

// The code carried by the text of a stream Error event, or nothing.
std::optional<std::string> error_event_code(std::string_view text);

// Whether a stream error code is worth retrying: numeric 429 or >= 500, or
// one of the transient names ("network" included: a connection that failed
// before the stream began).
bool is_transient_stream_code(std::string_view code);

// The readable text of a failed HTTP exchange: the sentence for the
// failure's kind (chosen from libcurl's result code) followed by the detail
// in parentheses; the detail has its URL removed and is cut to 200
// characters.
std::string transport_error_message(const http::TransportError& error);

// Puts a transport text into plain words by matching its wording (used for
// failures that carry no transport kind).
std::string humanize_transport_error(std::string_view text);

// "description for url (URL): cause" -> "cause" (or "description" when no
// cause follows); other texts unchanged.
std::string strip_url(std::string_view text);

// The first `limit` characters (Unicode scalar values) of the text.
std::string truncate_text(std::string_view text, size_t limit);

}  // namespace errors

// The technical text of an HTTP error: "HTTP 401: Invalid key
// (invalid_request_error)" from the JSON error object, or "HTTP 502 Bad
// Gateway: " and the first 500 characters of the body.
std::string http_error_message(uint16_t status, std::string_view body);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(uint16_t status);

}  // namespace pelunox::llm
