#include "api/middleware.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "http/reach.hpp"

namespace pelunox::api {

namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

bool all_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A character of a registered name or IPv4 address (unreserved, "%" of a
// percent-encoding, sub-delims): no "@", ":", "/", "[", "]" or white space.
bool reg_name_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z'))
        return true;
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The host of a Host header value, read as host [":" port] with host an
// IP literal in brackets, an IPv4 address or a registered name ("[::1]:8090"
// gives "::1"); empty when the value is not of that form (user information,
// a second colon, a port that is not a number, ...).
std::string_view host_part(std::string_view v)
{
    v = trim_ows(v);
    std::string_view host;
    std::string_view rest;
    if (!v.empty() && v.front() == '[') {
        auto close = v.find(']');
        if (close == std::string_view::npos)
            return {};
        host = v.substr(1, close - 1);
        rest = v.substr(close + 1);
        if (host.find_first_of("[]@/") != std::string_view::npos)
            return {};
    } else {
        auto colon = v.find(':');
        host = v.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
        if (!std::all_of(host.begin(), host.end(), reg_name_char))
            return {};
    }
    if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1))))
        return {};
    return host;
}

bool granted_origin(const Request& req, const SecurityOptions& opts, std::string_view origin)
{
    auto p = opts.port;
    if (origin == fmt::format("http://127.0.0.1:{}", p) || origin == fmt::format("http://localhost:{}", p) ||
        origin == fmt::format("http://[::1]:{}", p))
        return true;
    for (const auto& o : opts.extra_origins)
        if (origin == o)
            return true;
    // With a password the UI may be loaded from any address of this machine;
    // its own requests then name the host it came from.
    if (opts.password)
        if (auto host = req.headers.find("host"); host && origin == "http://" + *host)
            return true;
    return false;
}

bool visible_ascii(std::string_view s)
{
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126)))
            return false;
    }
    return true;
}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    // Runs over the whole expected text whatever the input, so the time
    // does not tell how much of it matched.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char y = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
        diff |= static_cast<unsigned char>(a[i]) ^ y;
    }
    return diff == 0;
}

}  // namespace

bool is_loopback_host(std::string_view header)
{
    auto h = host_part(header);
    if (h.empty())
        return false;
    if (iequals(h, "localhost") || iequals(h, "localhost."))
        return true;
    in_addr v4{};
    std::string text(h);
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<Response> check_host_and_origin(const Request& req, const SecurityOptions& opts)
{
    // Two Host (or Origin) fields name two hosts: which one a check reads
    // and which one a later reader takes must never differ.
    auto named = [&req](std::string_view name) {
        return std::count_if(req.headers.fields().begin(), req.headers.fields().end(),
                             [name](const Headers::Field& f) { return iequals(f.name, name); });
    };
    if (named("host") > 1)
        return error_response(400, "a request names one Host");
    if (named("origin") > 1)
        return error_response(400, "a request names one Origin");
    if (req.headers.has(http::kModelFetchHeader))
        return error_response(403, "this API does not answer the model's web tools");
    if (!opts.password) {
        if (auto host = req.headers.find("host"); host && !is_loopback_host(*host))
            return error_response(403, "this API only answers requests addressed to 127.0.0.1 or localhost");
    }
    if (auto origin = req.headers.find("origin"); origin && !granted_origin(req, opts, *origin))
        return error_response(403, "requests from other web pages are not allowed");
    return std::nullopt;
}

std::string basic_auth_value(const std::string& password)
{
    return "Basic " + base64_encode(":" + password);
}

std::optional<std::string> basic_auth_password(std::string_view value)
{
    value = trim_ows(value);
    auto space = value.find_first_of(" \t");
    if (space == std::string_view::npos || !iequals(value.substr(0, space), "basic"))
        return std::nullopt;
    auto token = trim_ows(value.substr(space));
    auto decoded = base64_decode_checked(token);
    if (!decoded)
        return std::nullopt;
    auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return decoded->substr(colon + 1);
}

std::optional<Response> require_auth(const Request& req, const std::string& password)
{
    if (req.method == Method::Options)
        return std::nullopt;
    // The liveness probe of other processes carries no credentials; the
    // health answer reveals nothing but the process role.
    if ((req.method == Method::Get || req.method == Method::Head) && req.path == "/api/health")
        return std::nullopt;
    const std::string* given = req.headers.find("authorization");
    if (given && visible_ascii(*given))
        if (auto offered = basic_auth_password(*given); offered && constant_time_equal(password, *offered))
            return std::nullopt;
    Response r = json_response(401, Json{{"error", "Unauthorized"}});
    r.headers.add("www-authenticate", "Basic realm=\"PeluNox\"");
    return r;
}

Response cors_preflight(const Request& req, const SecurityOptions& opts)
{
    Response r = empty_response(200);
    if (auto origin = req.headers.find("origin"))
        r.headers.add("access-control-allow-origin", *origin);
    r.headers.add("vary", std::string(kVary));
    r.headers.add("access-control-allow-methods", "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    r.headers.add("access-control-allow-headers", "content-type,authorization,x-company-id");
    return r;
}

void add_cors_headers(const Request& req, Response& res, const SecurityOptions& opts)
{
    // Only granted origins reach this point (others were refused).
    if (auto origin = req.headers.find("origin"))
        res.headers.add("access-control-allow-origin", *origin);
    res.headers.add("vary", std::string(kVary));
}

}  // namespace pelunox::api
