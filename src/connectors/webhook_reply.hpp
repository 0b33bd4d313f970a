#pragma once
// The webhook reply of a channel: one POST of a JSON payload to its
// reply_url. Only http and https addresses are used (redirects are followed
// only to http and https too), the exchange has time limits, and a remote
// body quoted in an error is cut to 2 KiB.

#include <chrono>
#include <cstddef>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::connectors {

struct WebhookLimits {
    std::chrono::milliseconds total{std::chrono::seconds(30)};
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
};

// How much of a remote answer an error text quotes.
inline constexpr std::size_t kQuotedBodyLimit = 2048;

// "delivered" for a 2xx answer; "webhook reply failed: " and the transport
// error, or the (cut) answer body, otherwise.
Awaitable<Result<std::string>> post_webhook_reply(std::string url, Json payload, WebhookLimits limits);

// At most `limit` bytes of the text, cut back to the start of a character
// so that none is split; "…" marks a cut.
std::string quote_remote_body(std::string_view body, std::size_t limit = kQuotedBodyLimit);

}  // namespace pelunox::connectors
