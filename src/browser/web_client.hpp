#pragma once
// The web client of the browser module: one HTTP client (http and https
// only, cookies never kept, no compression asked for) with default request
// headers, a redirect limit and a time limit for each whole request, and the
// reading of a response body as text by its declared charset. Bodies are
// read up to kBodyCap bytes; the rest of a larger body is not read, and the
// page says it was cut.
//
//   auto client = browser::new_client(executor);             // page fetches
//   auto page = co_await client->fetch(http::Request{.url = url});
//   if (!page) ... http::describe(page.error()) ...
//   page->text;                                               // decoded body

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "http/client.hpp"

namespace pelunox::browser {

// The body size at which reading stops (the web fetch limit).
inline constexpr size_t kBodyCap = 10'000'000;

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";

struct WebClientOptions {
    std::string user_agent = std::string(kBrowserUserAgent);
    // Sent with every request unless the request sets the same header.
    http::Headers default_headers;
    int max_redirects = 5;
    std::chrono::milliseconds timeout{15'000};
    // Set when the client acts for the model (http::ClientOptions).
    std::optional<http::ModelReach> model_reach;
};

// A response with its body decoded to UTF-8 text. A body that could not be
// read (or not to its end) is the empty text, as callers treat it.
struct WebPage {
    int status = 0;
    std::string content_type;
    std::string text;
    // The body went on past kBodyCap bytes; `text` holds the first kBodyCap.
    bool cut = false;
    // Why the body could not be read to its end (then `text` is empty).
    std::optional<http::TransportError> read_error;
};

class WebClient {
public:
    WebClient(Executor executor, WebClientOptions options);

    // Sends the request with the default headers; the body is read and
    // decoded. Fails only when no answer arrived (connection, TLS, time
    // limit, redirects, a bad address).
    Awaitable<http::HttpResult<WebPage>> fetch(http::Request request);

private:
    WebClientOptions options_;
    std::shared_ptr<http::Client> client_;
};

// The page client: browser-like Accept and Accept-Language, 5 redirects,
// 15 s per request; with a reach, one that acts for the model. Nothing when
// no client can be built.
std::optional<WebClient> new_client(Executor executor, std::optional<http::ModelReach> reach = std::nullopt);

// A client built with chosen settings (the search steps); the user agent is
// always set.
std::optional<WebClient> make_client(Executor executor, WebClientOptions options);

// The bytes as UTF-8 text, decoded by the charset that the content type
// names (UTF-8 when it names none or one that is unknown); bytes that the
// charset cannot decode become U+FFFD.
std::string decode_body(std::string bytes, std::string_view content_type);

}  // namespace pelunox::browser
