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
//  4. The user's credential (`require_credential`): every request but the
//     health check, the static interface and the routes that carry a secret
//     of their own carries the user's token (protect::api_token) as
//     `Authorization: Bearer <token>`, a page's key of its own (the cookie a
//     one-time link sets, `open_link_answer`, or that key as a bearer value),
//     or the API password. A plugin's token there is answered 403, anything
//     else 401.
//  5. CORS: OPTIONS is answered here (preflight); other answers get the
//     allow-origin of a granted origin and the Vary header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/http.hpp"

namespace pelunox::api {

// What opens the interface in a browser without the user's token ever
// reaching it: one-time codes, each good once and for two minutes, and the
// keys of the pages they opened, each of one port, good until a day passes
// without a request that carries it. Everything lives in this process's
// memory only, so a stopped manager ends every page's key. Keys are kept
// by their SHA-256, which is also how a given value is looked up (in time
// that does not depend on how much of a key it matches).
class PageCredentials {
public:
    // Time since the machine started, the time it slept included.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static constexpr std::chrono::minutes kCodeLife{2};
    static constexpr std::chrono::hours kKeyIdle{24};
    // Codes not yet used, and keys, kept at most; the oldest goes first.
    static constexpr std::size_t kCodesKept = 64;
    static constexpr std::size_t kKeysKept = 256;

    explicit PageCredentials(Clock clock = {});

    // A new code (48 hexadecimal digits).
    std::string mint_code();
    // Whether `code` was made here less than two minutes ago and not taken
    // yet; it is taken.
    bool take_code(std::string_view code);
    // A new key for a page of `port` (64 hexadecimal digits, 256 random bits).
    std::string open_key(std::uint16_t port);
    // Whether `key` is a page's key of `port` that is still good; a good one
    // counts as used now.
    bool use_key(std::uint16_t port, std::string_view key);

private:
    struct Code {
        std::string digest;
        std::chrono::nanoseconds made;
    };
    struct Key {
        std::uint16_t port;
        std::chrono::nanoseconds used;
    };
    Clock clock_;
    std::mutex mu_;
    std::vector<Code> codes_;
    std::unordered_map<std::string, Key> keys_;
};

// The process's own (what `mint_open_code` and a server without its own use).
PageCredentials& page_credentials();

struct SecurityOptions {
    std::uint16_t port = 8090;
    std::optional<std::string> password;
    // Origins granted besides the loopback ones (the desktop window's).
    std::vector<std::string> extra_origins;
    // The user's credential. A manager always has one (api/serve.cpp reads
    // it from its file); a service built without one (a test's router on
    // its own) checks only the password.
    std::optional<std::string> token;
    // Whether a bearer value is the token of one of the plugins' services,
    // which reach their own routes only.
    std::function<bool(std::string_view)> is_plugin_token;
    // Where the one-time codes and the pages' keys are kept; the process's
    // own unless given (a test's with its own clock).
    PageCredentials* pages = nullptr;
};

// Where the options keep their codes and keys: their own, else the
// process's.
inline PageCredentials& pages_of(const SecurityOptions& o) { return o.pages ? *o.pages : page_credentials(); }

// The name of the page's cookie on this port ("pelunox_page_8090"): the
// pages of two managers on one host keep theirs apart.
std::string page_cookie_name(std::uint16_t port);

// Whether a request may go without the user's credential: OPTIONS, the
// health check, the plugins' calls back into the manager (their own token),
// the inbound webhooks (their channel's secret), the sign-in callback (its
// login's state) and, with `ui_path`, the files of the interface.
bool credential_exempt(const Request& req, bool ui_path);

// Whether the request carries the user's credential (or the API password).
bool holds_credential(const Request& req, const SecurityOptions& opts);

// Nothing when the request may pass, else its refusal: 403 for a plugin's
// token, else 401 with a sentence that says how to open the interface.
std::optional<Response> require_credential(const Request& req, const SecurityOptions& opts, bool ui_path);

// The page a browser gets for the interface without the credential (a
// bookmark of the address): how to open it, and nothing else, in the
// request's language (Accept-Language: English or Persian). `used_link`
// says that the link it came by was used already or is too old.
Response no_credential_page(const Request& req, bool used_link = false);

// Whether a path of the interface names a page (index.html, or a route of
// the single-page interface, which has no extension) rather than a file of it.
bool is_interface_page(std::string_view path);

// One-time links that open the interface: `mint_open_code` makes a code
// that `GET /open?code=...` takes once within two minutes, answering with
// the page's cookie (a key of its own, never the user's token; a session
// cookie, which the browser writes to no file) and a page that goes on to
// the interface (the code then leaves the address bar).
std::string mint_open_code();
std::string open_link(std::uint16_t port, const std::string& code);
// The answer to `GET /open`; nothing for another request.
std::optional<Response> open_link_answer(const Request& req, const SecurityOptions& opts);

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
