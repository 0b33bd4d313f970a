#pragma once
// The system's asynchronous HTTP client (http and https only).
//
//   http::Client client(executor, {.timeout = 90s});
//   http::Request req{.method = "POST", .url = url, .body = json};
//   req.headers.add("Content-Type", "application/json");
//   auto resp = co_await client.send(std::move(req));       // headers arrived
//   if (!resp) ... http::describe(resp.error()) ...
//   while (auto chunk = co_await resp->next_chunk()) {        // body piece by piece
//       if (!*chunk) break;                                   // end of body
//       consume(**chunk);
//   }
//
// Each Client drives its own libcurl multi handle from the Asio event loop
// (socket readiness and timers, no polling); transfers run concurrently and
// the body is handed over chunk by chunk as it arrives. A transfer stops at
// once when its CancelToken fires, when the awaiting operation is cancelled
// through Asio's cancellation slot, or when its Response is dropped.
// Redirects are not followed unless asked for; when they are, credential
// headers never go to another origin. Header values are never logged.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "http/headers.hpp"
#include "http/reach.hpp"
#include "http/transport_error.hpp"

namespace pelunox::http {

namespace asio = boost::asio;

// One field of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;      // sent as a file when set
    std::optional<std::string> content_type;  // libcurl's default when unset
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body as it is sent; give it a Content-Type header.
    std::string body;
    // When not empty the body is multipart/form-data made of these parts
    // (then `body` must be empty).
    std::vector<FormPart> form;
    // Stops the transfer when cancelled; the pending or next operation then
    // fails with TransportKind::Cancelled.
    std::optional<CancelToken> cancel;
    // A body without a Content-Type header goes out without one (libcurl
    // would otherwise name it a form).
    bool no_default_content_type = false;
    // Per-request limits; zero keeps the client's.
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds idle_timeout{0};
};

struct ClientOptions {
    // Longest time for the whole exchange, from connecting to the end of the
    // body (so it also bounds a streamed body); zero = no limit.
    std::chrono::milliseconds timeout{0};
    // Longest time to establish the connection; zero = libcurl's default.
    std::chrono::milliseconds connect_timeout{0};
    // Longest silence while waiting for the response or its body; every
    // received byte restarts it; zero = no limit.
    std::chrono::milliseconds idle_timeout{0};
    // Follow 3xx answers that carry a Location. Credential headers are kept
    // only while the scheme, host and port stay the same.
    bool follow_redirects = false;
    int max_redirects = 5;
    // Body bytes held for a slow reader before the transfer is paused.
    size_t buffer_limit = 4u << 20;
    // Size of libcurl's receive buffer, and so the largest body piece; zero
    // keeps libcurl's default (16 KiB). Bulk downloads take fewer, larger
    // pieces with a bigger one.
    size_t receive_buffer = 0;
    // Check the server's certificate and name (https). Off only where a
    // caller asks for it explicitly, per client.
    bool verify_certificates = true;
    // Trusted roots: a PEM file and/or a folder of hashed PEM files; empty
    // keeps libcurl's default store.
    std::string ca_file;
    std::string ca_dir;
    // Set for a client that acts for the model: every connection's address
    // must pass http/reach.hpp's check (or the transfer fails with
    // TransportKind::Barred and a text naming the address), requests carry
    // kModelFetchHeader, and no proxy is used (the check must see the
    // peer itself).
    std::optional<ModelReach> model_reach;
};

namespace detail {
class Transfer;
class Engine;
}  // namespace detail

// A response whose headers have arrived; the body is read from it.
class Response {
public:
    Response() = default;
    explicit Response(std::shared_ptr<detail::Transfer> t);
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept;
    ~Response();  // stops the transfer when the body was not read to its end

    int status() const;
    bool ok() const { return status() >= 200 && status() <= 299; }
    const Headers& headers() const;
    // The URL that answered (after redirects).
    const std::string& url() const;

    // The next piece of the body as it arrived, or nothing at the end of the
    // body. After an error or the end every further call gives the same.
    Awaitable<HttpResult<std::optional<std::string>>> next_chunk();

    // The rest of the body as one text; fails (TransportKind::Other) when it
    // grows beyond `limit` bytes.
    Awaitable<HttpResult<std::string>> read_all(size_t limit = 64u << 20);

    // Stops the transfer; a pending or later read fails as cancelled.
    void cancel();

private:
    std::shared_ptr<detail::Transfer> t_;
};

// A response read whole.
struct FullResponse {
    int status = 0;
    Headers headers;
    std::string url;
    std::string body;
};

class Client {
public:
    explicit Client(Executor executor, ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& options() const { return options_; }

    // Sends the request; completes as soon as the final response headers
    // have arrived (after redirects when they are followed).
    Awaitable<HttpResult<Response>> send(Request request);

    // Sends the request and reads the whole body (at most `limit` bytes).
    Awaitable<HttpResult<FullResponse>> fetch(Request request, size_t limit = 64u << 20);

private:
    ClientOptions options_;
    std::shared_ptr<detail::Engine> engine_;
};

}  // namespace pelunox::http
