#pragma once
// The debug stream capture over the API: download the capture log, add a
// record of the user interface's own, empty the log, measure it. Provider
// keys never reach the log through these routes: a posted record has the
// values of key members and every stored provider key replaced first.

#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::settings {

// GET /api/debug/stream-capture: the log as "pelunox-stream.jsonl".
Response debug_stream_get(const ApiState& state, Request& req);
// POST /api/debug/stream-capture: appends the body (any JSON value).
Response debug_stream_post(const ApiState& state, Request& req);
// DELETE /api/debug/stream-capture
Response debug_stream_clear(const ApiState& state, Request& req);
// GET /api/debug/stream-capture/stats
Response debug_stream_stats(const ApiState& state, Request& req);

// The value with secrets taken out: members named like a credential
// ("api_key", "tools_key", "apiKey", "authorization", "x-api-key",
// "password"; letter case ignored) get "[redacted]", and each of the given
// key texts is replaced by "[redacted]" inside every string.
Json redact_secrets(const Json& value, const std::vector<std::string>& keys);

}  // namespace pelunox::api::settings
