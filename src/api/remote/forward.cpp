#include "api/remote/forward.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "api/remote/entry.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "http/client.hpp"

namespace pelunox::api::remote {

namespace {

constexpr std::string_view kLog = "remote-access";

std::string strip_trailing_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The path below "/api/" as the relay's webhook entry gets it: leading
// slashes dropped, each segment decoded and encoded again; nothing when a
// segment does not decode to text or is "." or "..".
std::optional<std::string> entry_path(std::string_view raw)
{
    while (!raw.empty() && raw.front() == '/')
        raw.remove_prefix(1);
    std::string out;
    size_t start = 0;
    while (start <= raw.size()) {
        size_t slash = raw.find('/', start);
        auto segment = raw.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto decoded = percent_decode(segment);
        if (!decoded || *decoded == "." || *decoded == "..")
            return std::nullopt;
        if (start > 0)
            out += '/';
        out += percent_encode(*decoded);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// The query as received, with only the bytes that would end or break a URL
// ("#", spaces, controls, non-ASCII) encoded: its escapes stay as they came.
std::string query_suffix(const Request& req)
{
    if (req.target.find('?') == std::string::npos)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "?";
    for (unsigned char c : req.query) {
        if (c == '#' || c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> segment_after(std::string_view path, size_t index)
{
    size_t pos = 0;
    for (size_t i = 0; i < index; ++i) {
        pos = path.find('/', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        ++pos;
    }
    return std::string(path.substr(pos));
}

}  // namespace

std::optional<std::string> entry_text(const Json& share, std::string_view key)
{
    auto it = share.find(key);
    if (it == share.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool is_entry_id(std::string_view id)
{
    if (id.empty())
        return false;
    for (unsigned char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::optional<std::string> entry_secret(const Json& share)
{
    auto secret = entry_text(share, "api_secret");
    if (!secret || secret->empty())
        return std::nullopt;
    return secret;
}

std::string without_query(std::string text, const std::string& url)
{
    auto q = url.find('?');
    if (q == std::string::npos)
        return text;
    std::string shown = url.substr(0, q);
    for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + shown.size()))
        text.replace(at, url.size(), shown);
    return text;
}

asio::awaitable<Response> remote_forward_impl(ApiState state, std::string service, std::string raw_path, Request& req)
{
    auto share = remote_share(state, service);
    if (!share)
        co_return error_response(404, "remote app not found");
    auto api_entry = entry_text(*share, "api_entry");
    if (!api_entry)
        co_return error_response(503, "remote app has no API entry (offline or old version)");
    if (!is_entry_id(*api_entry))
        co_return error_response(502, "remote app has an invalid API entry");
    auto path = entry_path(raw_path);
    if (!path)
        co_return error_response(400, "bad path");
    if (req.body_too_large)
        co_return error_response(400, "body too large");

    http::Request out;
    out.method = req.method_text;
    out.url = fmt::format("{}/webhook/{}/api/{}{}", strip_trailing_slashes(bridge_entry_base(state)), *api_entry, *path,
                          query_suffix(req));
    out.no_default_content_type = true;
    if (const std::string* ct = req.headers.find("content-type"); ct && is_visible_header_value(*ct))
        out.headers.add("content-type", *ct);
    if (auto secret = entry_secret(*share))
        out.headers.add("x-entry-secret", *secret, /*sensitive=*/true);
    out.body = std::move(req.body);
    const std::string url = out.url;

    // One client per call, without a time limit: the call waits as long as
    // the relay keeps the connection open. (Built in a statement without a
    // co_await: g++ 12 would destroy its options twice.)
    auto ex = co_await asio::this_coro::executor;
    http::ClientOptions options;
    http::Client client(ex, options);
    auto reply = co_await client.send(std::move(out));
    if (!reply) {
        auto error = without_query(http::describe(reply.error()), url);
        log::linef(kLog, "proxy error to {}: {}", service, error);
        co_return error_response(502, "bridge unreachable: " + error);
    }
    auto body = co_await reply->read_all(std::numeric_limits<size_t>::max());
    if (!body)
        co_return error_response(502, "remote answer unreadable: " + without_query(http::describe(body.error()), url));

    int status = reply->status();
    if (status < 100 || status > 999)
        co_return empty_response(502);
    Response res;
    res.status = static_cast<unsigned>(status);
    auto type = reply->headers().get("content-type");
    res.headers.set("Content-Type", type && is_visible_header_value(*type) ? std::string(*type) : "application/json");
    res.body = std::move(*body);
    co_return res;
}

asio::awaitable<Response> remote_api_proxy(ApiState state, Request& req)
{
    // The rest of the path as it arrived, below "/api/remote/{service}/api/":
    // the router's decoded capture would lose where a "%2F" stood.
    auto raw = segment_after(req.path, 5);
    co_return co_await remote_forward_impl(state, req.param("service"), raw.value_or(""), req);
}

asio::awaitable<Response> remote_events_tunnel(ApiState state, Request& req)
{
    co_return co_await remote_stream_impl(state, req.param("service"), req.param("sid"));
}

}  // namespace pelunox::api::remote
