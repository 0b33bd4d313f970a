#pragma once
// Requests and responses as handlers of the HTTP API see them. The server
// (api/server.hpp) reads them off the socket with Beast and writes the answer;
// nothing here depends on Beast, so endpoint modules stay light to compile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::api {

namespace asio = boost::asio;

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

Method parse_method(std::string_view text);
std::string_view method_name(Method m);

// Header fields in arrival order; names compare without regard to case.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // The first field with this name, or null.
    const std::string* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    void add(std::string name, std::string value);
    void reserve(std::size_t fields) { fields_.reserve(fields); }
    // Replaces every field of that name with one.
    void set(std::string name, std::string value);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

struct Request {
    Method method = Method::Get;
    std::string method_text;
    std::string target;  // as sent: path and query
    std::string path;    // the path, still percent-encoded
    std::string query;   // after "?", still encoded; empty when none
    Headers headers;
    std::string body;
    // The body was longer than the route's limit; it is not available.
    bool body_too_large = false;
    std::size_t body_limit = 0;
    // On a route that streams its body (RouteOptions::stream_body) `body`
    // stays empty and this gives the body piece by piece as it arrives: the
    // next piece, or an empty text at the end. It fails when the connection
    // does or the body passes the route's limit.
    std::function<Awaitable<Result<std::string>>()> read_body;
    // Captured path parameters, percent-decoded, in path order.
    std::vector<std::pair<std::string, std::string>> params;
    // The connection's two ends as numeric addresses and ports: the client's
    // (peer) and this server's (local). Empty and 0 when not known.
    std::string peer_address;
    std::uint16_t peer_port = 0;
    std::string local_address;
    std::uint16_t local_port = 0;

    // The named path parameter; an empty text when the route has none.
    const std::string& param(std::string_view name) const;
};

namespace sse {
struct Stream;
}

struct Response {
    unsigned status = 200;
    Headers headers;
    std::string body;
    // The rest of the body, sent after `body` in this order: texts shared
    // with whoever else holds them (a large answer part kept between
    // answers), written from where they are rather than copied into the
    // answer. Null pieces are not allowed.
    std::vector<std::shared_ptr<const std::string>> body_rest;
    // The rest of a long body, given a part at a time after `body` and
    // `body_rest` and sent as it comes (chunked transfer), so that the whole
    // answer is never held at once. Each call fills `into` (given empty,
    // with the room the part before left) and says what follows. `broken`:
    // the answer cannot be finished (what it reads went meanwhile); the
    // connection ends with the answer unfinished, which the client sees as
    // a failed read rather than a whole answer. Unset for most answers.
    enum class PartsLeft { some, none, broken };
    std::function<Awaitable<PartsLeft>(std::string& into)> body_parts;
    // A streamed response (server-sent events): the server writes the head
    // and then runs the stream until it or the client ends.
    std::shared_ptr<sse::Stream> stream;
    // Let go once the answer has been written (or could not be): what a
    // handler wants done only after its answer is out goes in the deleter.
    std::shared_ptr<const void> until_sent;

    // The length of the whole body, `body` and `body_rest` together (parts
    // still to come not counted).
    std::size_t body_size() const;
    // The whole body as one text (for a caller that reads the answer in
    // this process; the server sends the pieces as they are), parts still
    // to come not included.
    std::string whole_body() const;
};

// {"...":...} with content type application/json (compact form).
Response json_response(unsigned status, const Json& body);
// A plain-text answer ("text/plain; charset=utf-8").
Response text_response(unsigned status, std::string text);
// No body at all.
Response empty_response(unsigned status);
// {"error": message} with the given status.
Response error_response(unsigned status, std::string_view message);
// {"error": the failure's text} with the status of its kind (http_status).
Response error_response(const Error& error);

// A handler is either plain (answers at once) or a coroutine.
using SyncHandler = std::function<Response(Request&)>;
using AsyncHandler = std::function<Awaitable<Response>(Request&)>;

struct Handler {
    SyncHandler sync;
    AsyncHandler async;

    Handler() = default;
    Handler(SyncHandler h) : sync(std::move(h)) {}
    Handler(AsyncHandler h) : async(std::move(h)) {}
    template <typename F>
        requires std::is_invocable_r_v<Response, F, Request&>
    Handler(F f) : sync(std::move(f))
    {
    }
    template <typename F>
    requires std::is_invocable_r_v<Awaitable<Response>, F, Request&> Handler(F f) : async(std::move(f)) {}

    explicit operator bool() const { return sync || async; }
    Awaitable<Response> operator()(Request& req) const;
};

bool is_valid_utf8(std::string_view text);
// Visible ASCII and tabs only: a header value that may be passed on as it
// stands.
bool is_visible_header_value(std::string_view value);

// Default limit of a request body read whole (2 MiB).
inline constexpr std::size_t kDefaultBodyLimit = 2'097'152;

}  // namespace pelunox::api
