#pragma once
// Sending one model request: the part shared by the streamed and the
// non-streamed call. Prepares the headers of a call's endpoint,
// posts the JSON body, turns transport failures and error statuses into
// LlmError values, and resends once after a thinking pass-back rejection
// (with the body built again, now in block style).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "http/client.hpp"
#include "llm/config.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"

namespace pelunox::llm {

template <typename T>
using LlmResult = tl::expected<T, LlmError>;

}  // namespace pelunox::llm

namespace pelunox::llm::generate {

// Time limits of one call; the defaults are the system's.
struct CallOptions {
    // Whole exchange, from connecting to the end of the body.
    std::chrono::milliseconds timeout{0};
    // Stops the transfer at once when cancelled (the call then fails with
    // LlmError::interrupted).
    std::optional<CancelToken> cancel;
    // From sending the request to the reply's headers; zero: no limit but
    // `timeout`. A reply that does not begin in time fails the call with
    // LlmError::network, which is worth trying again.
    std::chrono::milliseconds first_byte_timeout{0};
};

// The text of a call whose reply did not begin within the limit.
std::string first_byte_timeout_text(std::chrono::milliseconds limit);

inline constexpr std::chrono::milliseconds kGenerateTimeout{90'000};
inline constexpr std::chrono::milliseconds kStreamTimeout{1'800'000};

// The endpoint and request headers of a call (the authentication of its
// dialect, and one Content-Type: application/json).
struct PreparedCall {
    ModelEndpoint endpoint;
    http::Headers headers;
};
PreparedCall prepare_call(ModelEndpoint endpoint);

// Posts the body made by `build_body` and waits for the reply headers.
// A success status (2xx) gives the response, body unread. Otherwise:
// a transport failure gives LlmError::network; when `cancel` is set (it is
// also attached to the request, so it stops the transfer at once),
// LlmError::interrupted; an error status gives LlmError::http with the
// Retry-After delay and the error body (read up to errors::kClassifyLimit
// bytes), except for the first thinking pass-back rejection of this provider
// and model, which sets its pass-back switch and sends the rebuilt body once
// more.
Awaitable<LlmResult<http::Response>> send_model_request(http::Client& client, const PreparedCall& call,
                                                        const std::function<std::string()>& build_body,
                                                        std::optional<CancelToken> cancel,
                                                        std::optional<CancelToken> user_cancel);

// At most `limit` bytes of the rest of a body, cut back to a whole UTF-8
// character; the transfer is stopped once the limit is reached.
Awaitable<http::HttpResult<std::string>> read_body_prefix(http::Response& response, size_t limit);

// The response headers as the error helpers read them.
errors::HeaderList header_list(const http::Headers& headers);

}  // namespace pelunox::llm::generate
