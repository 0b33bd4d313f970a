#include "skills/server/http_native.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "http/client.hpp"
#include "http/model_fetch.hpp"
#include "script_host/codec.hpp"
#include "skills/server/origin.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;

namespace {

constexpr int kMaxRedirects = 10;

bool http_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool http_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), http_token_char); }

// A header value as the request may carry it: tab or 0x20 and above, no DEL.
bool request_value_ok(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

bool answer_value_ok(std::string_view v)
{
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

std::string ascii_upper_text(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ascii_lower_text(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool origin_allowed(const std::vector<std::string>& allowed, const std::string& origin)
{
    return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

// The absolute URL a Location names, seen from `base` (a parsed URL).
std::string resolve_location(const UrlOrigin& base, const std::string& location)
{
    if (parse_url(location).kind != UrlKind::Invalid)
        return location;
    if (location.starts_with("//"))
        return base.scheme + ":" + location;
    if (location.starts_with("/"))
        return base.serialize() + location;
    std::string path = base.target.substr(0, base.target.find('?'));
    return base.serialize() + path.substr(0, path.rfind('/') + 1) + location;
}

// A skill's script fetches on the model's behalf: the model's way out.
http::ClientOptions pn_http_options()
{
    http::ClientOptions o = http::model_client();
    o.timeout = std::chrono::seconds(60);
    o.follow_redirects = false;
    if (const char* file = std::getenv("SSL_CERT_FILE"))
        o.ca_file = file;
    if (const char* dir = std::getenv("SSL_CERT_DIR"))
        o.ca_dir = dir;
    return o;
}

std::string answer_text(const Json& out)
{
    try {
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return R"({"ok":false,"error":"pn.http: result encode failed"})";
    }
}

}  // namespace

std::string failure_answer(const std::string& message)
{
    Json out;
    out["ok"] = false;
    out["error"] = message;
    return answer_text(out);
}

asio::awaitable<std::string> pn_http(std::vector<std::string> allowed, std::string url, std::string options_text)
{
    ParsedUrl parsed = parse_url(url);
    if (parsed.kind == UrlKind::Invalid)
        co_return failure_answer(fmt::format("pn.http: bad url '{}'", url));
    std::string origin = parsed.kind == UrlKind::Tuple ? parsed.origin.serialize() : "null";
    if (!origin_allowed(allowed, origin))
        co_return failure_answer(fmt::format("pn.http: origin not allowed: {}", origin));

    Json options = Json::object();
    if (auto p = parse_json(options_text); p && p->is_object())
        options = std::move(*p);
    std::string method = "GET";
    if (auto it = options.find("method"); it != options.end() && it->is_string())
        method = ascii_upper_text(it->get<std::string>());
    if (!http_token(method))
        co_return failure_answer(fmt::format("pn.http: bad method '{}'", method));

    http::Headers headers;
    bool explicit_cookie = false;
    if (auto h = options.find("headers"); h != options.end() && h->is_object()) {
        for (const auto& [name, value] : h->items()) {
            if (name == "Cookie" || name == "cookie")
                explicit_cookie = true;
            if (!value.is_string() || !http_token(name) || !request_value_ok(value.get_ref<const std::string&>()))
                continue;
            headers.add(name, value.get<std::string>());
        }
    }
    std::string body;
    bool has_body = false;
    if (auto b = options.find("body_b64"); b != options.end() && b->is_string()) {
        auto decoded = script_host::base64_decode_strict(b->get<std::string>());
        if (!decoded)
            co_return failure_answer("pn.http: body_b64 is not valid base64");
        body = std::move(*decoded);
        has_body = true;
    } else if (auto t = options.find("body"); t != options.end() && t->is_string()) {
        body = t->get<std::string>();
        has_body = true;
    }
    if (auto c = options.find("cookies"); c != options.end() && c->is_object() && !explicit_cookie) {
        std::string pairs;
        for (const auto& [name, value] : c->items()) {
            // Names and values that could break the header are left out.
            if (!value.is_string() || !request_value_ok(name) || !request_value_ok(value.get_ref<const std::string&>()))
                continue;
            if (!pairs.empty())
                pairs += "; ";
            pairs += name + "=" + value.get<std::string>();
        }
        if (!pairs.empty())
            headers.add("cookie", pairs);
    }

    http::ClientOptions client_options = pn_http_options();
    http::Client client(co_await asio::this_coro::executor, std::move(client_options));
    std::string target = url;
    UrlOrigin at = parsed.origin;
    http::HttpResult<http::Response> response = tl::unexpected(http::TransportError{});
    for (int hop = 0;; ++hop) {
        http::Request request;
        request.method = method;
        request.url = target;
        request.headers = headers;
        request.no_default_content_type = true;
        if (has_body)
            request.body = body;
        response = co_await client.send(std::move(request));
        if (!response)
            co_return failure_answer("pn.http: " + http::describe(response.error()));
        int status = response->status();
        auto location = response->headers().get("location");
        if (status < 300 || status > 399 || !location || hop >= kMaxRedirects || parsed.kind != UrlKind::Tuple)
            break;
        std::string next = resolve_location(at, std::string(*location));
        ParsedUrl next_parsed = parse_url(next);
        if (next_parsed.kind != UrlKind::Tuple || !origin_allowed(allowed, next_parsed.origin.serialize()))
            break;  // the 3xx goes back to the script
        if (next_parsed.origin.serialize() != at.serialize()) {
            headers.remove("cookie");
            headers.remove("authorization");
        }
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            has_body = false;
        }
        target = next;
        at = next_parsed.origin;
    }

    Json answer_headers = Json::object();
    for (const auto& h : response->headers()) {
        if (!answer_value_ok(h.value))
            continue;
        std::string name = ascii_lower_text(h.name);
        auto it = answer_headers.find(name);
        if (it == answer_headers.end())
            answer_headers[name] = h.value;
        else
            *it = it->get<std::string>() + "\n" + h.value;
    }
    std::string content_type;
    if (auto ct = response->headers().get("content-type"); ct && answer_value_ok(*ct))
        content_type = std::string(*ct);
    int status = response->status();
    auto read = co_await response->read_all(std::numeric_limits<size_t>::max());
    if (!read)
        co_return failure_answer("pn.http: body read failed: " + http::describe(read.error()));
    Json out;
    out["ok"] = true;
    out["status"] = status;
    out["headers"] = std::move(answer_headers);
    if (content_type.find("json") != std::string::npos || content_type.find("text") != std::string::npos) {
        out["text"] = utf8_lossy(*read);
    } else {
        out["b64"] = script_host::base64_encode(*read);
        out["bytes"] = read->size();
    }
    co_return answer_text(out);
}

}  // namespace pelunox::skills::server
