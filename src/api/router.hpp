#pragma once
// The routing table of the HTTP API. Path patterns are literal segments,
// "{name}" (exactly one segment) and "{*name}" (the rest of the path, at least
// one character, last only). Matching prefers a literal segment to a capture
// and a capture to a rest capture, whatever the order of registration, and
// backs up when a preferred branch leads nowhere. A GET route also answers
// HEAD. A path that matches but lacks the method answers 405 with an Allow
// header; a path that matches nothing goes to the fallback (404, empty body,
// unless one is set).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::api {

// ANY registers a handler for every method.
enum class RouteMethod { Get, Post, Put, Patch, Delete, Any };

struct RouteOptions {
    // Largest body read whole for this route.
    std::size_t body_limit = kDefaultBodyLimit;
    // How long the handler may run without the connection moving before the
    // server drops it; none: the server's idle time-out.
    std::optional<std::chrono::seconds> handler_limit;
    // The handler reads the body as it arrives (Request::read_body), up to
    // body_limit, instead of getting it whole.
    bool stream_body = false;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Fails when the pattern is malformed or the path and method are taken.
    Result<void> add(RouteMethod method, std::string_view pattern, Handler handler, RouteOptions options = {});

    void set_fallback(Handler handler) { fallback_ = std::move(handler); }
    const Handler& fallback() const { return fallback_; }

    struct Entry;
    struct Match {
        enum Kind { Found, MethodNotAllowed, NotFound } kind = NotFound;
        const Entry* entry = nullptr;
        std::vector<std::string> raw_params;  // captured text, still encoded
        std::string allow;                    // for MethodNotAllowed
    };
    Match match(Method method, std::string_view path) const;

    // Body limit of the route the request goes to (the default elsewhere).
    static std::size_t body_limit(const Match& m);
    static std::optional<std::chrono::seconds> handler_limit(const Match& m);
    static bool stream_body(const Match& m);

    // Answers a request: fills its parameters and runs the route, the 405
    // answer, or the fallback. A capture that does not decode to UTF-8 text
    // is answered 400 before the handler runs.
    Awaitable<Response> dispatch(const Match& m, Request& req) const;
    // dispatch() for a plain handler, without a coroutine; nothing when the
    // route (or the fallback) is asynchronous.
    std::optional<Response> dispatch_now(const Match& m, Request& req) const;

    // Every registered (method, pattern) in registration order.
    std::vector<std::pair<std::string, std::string>> routes() const;

    struct Node;

private:
    std::unique_ptr<Node> root_;
    Handler fallback_;
    std::vector<std::pair<std::string, std::string>> registered_;
};

}  // namespace pelunox::api
