#pragma once
// The checks every request passes before its route, in this order:
//  0. A request made by the model's web tools (http::kModelFetchHeader) is
//     refused with 403 whatever it asks.
//  1. Host: a request with more than one Host field (or more than one
//     Origin field) is answered 400.
//     Without an API password the Host header must name a loopback
//     host (127.0.0.0/8, ::1, localhost), so that a web page cannot reach the
//     API through a rebound DNS name.
//  2. Origin: a request that names an Origin must come from the UI itself
//     (http://127.0.0.1:PORT, http://localhost:PORT, http://[::1]:PORT, the
//     desktop window's origin; with a password also the origin of the host
//     the page was loaded from). Anything else is refused with 403, so no
//     other web page can read or change anything, body-less POSTs included.
//     Requests without an Origin (cli, scripts, peers) pass.
//  3. Password (`require_auth`): HTTP Basic (the scheme in any case, any
//     user name), the password compared in constant time; OPTIONS and
//     GET /api/health pass without it.
//  4. CORS: OPTIONS is answered here (preflight); other answers get the
//     allow-origin of a granted origin and the Vary header.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/http.hpp"

namespace pelunox::api {

struct SecurityOptions {
    std::uint16_t port = 8090;
    std::optional<std::string> password;
    // Origins granted besides the loopback ones (the desktop window's).
    std::vector<std::string> extra_origins;
};

// Refusal (400 for a repeated Host, else 403) of a foreign Host or Origin,
// or nothing.
std::optional<Response> check_host_and_origin(const Request& req, const SecurityOptions& opts);

// The password check: nothing when the request may pass, else the 401 answer.
std::optional<Response> require_auth(const Request& req, const std::string& password);

// "Basic " + base64(":" + password).
std::string basic_auth_value(const std::string& password);
// The password of an Authorization value of the Basic scheme (the scheme
// in any case, any user name, the password after the first colon); nothing
// for another scheme or a value that does not decode.
std::optional<std::string> basic_auth_password(std::string_view value);

// The answer to an OPTIONS request.
Response cors_preflight(const Request& req, const SecurityOptions& opts);
// Adds the CORS headers to a normal answer.
void add_cors_headers(const Request& req, Response& res, const SecurityOptions& opts);

// Whether a Host header value names this machine's loopback interface.
bool is_loopback_host(std::string_view host_header);

}  // namespace pelunox::api
