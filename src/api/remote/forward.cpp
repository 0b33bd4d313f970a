#include "api/remote/forward.hpp"

#include <limits>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/remote/entry.hpp"
#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "http/client.hpp"
#include "http/http_io.hpp"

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
        auto decoded = percent_decode_utf8(segment);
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
    return "?" + percent_encode(req.query, PercentSet::passed_on);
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


// ---- the call to the relay ------------------------------------------------

// A relay reached over plain http: "http://host[:port][/prefix]".
struct PlainTarget {
    std::string host;  // as written in the address (brackets kept)
    std::string port;
    std::string target;  // path and query sent on the request line
};

// The parts of a plain http address, or nothing when it is not one this
// simple client takes as it stands (https, user info, an odd port); those
// go through the general HTTP client.
std::optional<PlainTarget> plain_target(std::string_view url)
{
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || ascii_lower(url.substr(0, kScheme.size())) != kScheme)
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (authority.empty() || authority.find_first_of("@%\\ ") != std::string_view::npos || rest.starts_with("?") ||
        rest.find('#') != std::string_view::npos)
        return std::nullopt;
    PlainTarget t;
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        t.host = std::string(authority.substr(0, colon));
        t.port = std::string(authority.substr(colon + 1));
    } else {
        t.host = std::string(authority);
        t.port = "80";
    }
    if (t.host.empty() || t.port.empty() || t.port.size() > 5 || t.port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(t.port) > 65535 || std::stoul(t.port) == 0)
        return std::nullopt;
    t.target = rest.empty() ? std::string("/") : std::string(rest);
    return t;
}

// What the remote answered, or why the call failed: `head_read` tells a
// failure while reading the answer's body from one before its head arrived
// (the relay unreachable).
struct RelayAnswer {
    unsigned status = 0;
    std::optional<std::string> content_type;
    std::string body;
};
struct RelayFailure {
    bool head_read = false;
    std::string error;
};

// One call on a connection of its own, closed after the answer, without a
// time limit. The work stays on the calling task's executor: no transfer
// engine, no hop to another thread between connecting, writing and reading.
asio::awaitable<tl::expected<RelayAnswer, RelayFailure>> plain_call(PlainTarget to, http::Request out)
{
    auto ex = co_await asio::this_coro::executor;
    std::string host = to.host.size() > 2 && to.host.front() == '[' && to.host.back() == ']'
                           ? to.host.substr(1, to.host.size() - 2)
                           : to.host;
    auto connected = co_await http::connect_tcp(ex, host, to.port);
    if (!connected)
        co_return tl::unexpected(RelayFailure{false, connected.error().message});
    http::Connection conn = std::move(*connected);
    conn.set_no_delay();

    http::WireRequest req;
    req.method = out.method;
    req.target = to.target;
    req.headers.add("Host", to.port == "80" ? to.host : to.host + ":" + to.port);
    for (const auto& h : out.headers)
        req.headers.add(h.name, h.value);
    if (!out.body.empty())
        req.body = std::move(out.body);
    if (auto failed = co_await http::write_request(conn, req))
        co_return tl::unexpected(RelayFailure{false, failed->message});

    // The answer to a HEAD has no body, whatever length it announces.
    http::NetResult<http::WireResponse> res = tl::unexpected(http::NetError{});
    if (req.method == "HEAD")
        res = co_await http::read_response_head(conn);
    else
        res = co_await http::read_response(conn, std::nullopt);
    if (!res)
        co_return tl::unexpected(RelayFailure{res.error().after_head, res.error().message});
    RelayAnswer answer;
    answer.status = res->status;
    if (auto type = res->headers.get("Content-Type"))
        answer.content_type = std::string(*type);
    answer.body = std::move(res->body);
    conn.shutdown();
    co_return answer;
}

// The same call through the general HTTP client (https, unusual addresses).
asio::awaitable<tl::expected<RelayAnswer, RelayFailure>> client_call(http::Request out)
{
    const std::string url = out.url;
    // One client per call, without a time limit.
    http::Client client(co_await asio::this_coro::executor);
    auto reply = co_await client.send(std::move(out));
    if (!reply)
        co_return tl::unexpected(RelayFailure{false, without_query(http::describe(reply.error()), url)});
    auto body = co_await reply->read_all(std::numeric_limits<size_t>::max());
    if (!body)
        co_return tl::unexpected(RelayFailure{true, without_query(http::describe(body.error()), url)});
    RelayAnswer answer;
    answer.status = static_cast<unsigned>(std::max(reply->status(), 0));
    if (auto type = reply->headers().get("content-type"))
        answer.content_type = std::string(*type);
    answer.body = std::move(*body);
    co_return answer;
}

}  // namespace

asio::awaitable<void> share_goes_down(ApiState state, std::string service, bool was_connected)
{
    asio::steady_timer tick(co_await asio::this_coro::executor);
    auto& bridge = state.app->connectors->bridge();
    for (;;) {
        tick.expires_after(std::chrono::milliseconds(250));
        co_await tick.async_wait(asio::use_awaitable);
        if (was_connected && !bridge.connected)
            co_return;
        auto share = remote_share(state, service);
        if (!share || share_reconnecting(*share))
            co_return;
    }
}

namespace {

// The share's entry is dead (the relay does not know it, or its owner left
// the relay): the share waits, marked reconnecting, until the relay lists
// it with entries of the owner's new session.
void mark_entry_dead(const ApiState& state, const std::string& service, const std::string& api_entry)
{
    state.app->connectors->bridge().shares.with([&](std::vector<Json>& shares) {
        for (auto& s : shares)
            if (s.is_object() && entry_text(s, "service") == service && entry_text(s, "api_entry") == api_entry) {
                s["reconnecting"] = true;
                s["dead_entry"] = api_entry;
            }
    });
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
    if (share_reconnecting(*share))
        co_return error_response(503, kReconnecting);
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

    // The call is raced against the share going down: a relay that went
    // silent would otherwise hold it for as long as the connection lasts,
    // while the answer it could give is gone with the session.
    using namespace asio::experimental::awaitable_operators;
    const bool was_connected = state.app->connectors->bridge().connected;
    auto call = [](std::string url, http::Request out) -> asio::awaitable<tl::expected<RelayAnswer, RelayFailure>> {
        if (auto plain = plain_target(url))
            co_return co_await plain_call(std::move(*plain), std::move(out));
        co_return co_await client_call(std::move(out));
    };
    std::string url = out.url;
    auto outcome = co_await (call(std::move(url), std::move(out)) || share_goes_down(state, service, was_connected));
    if (outcome.index() == 1)
        co_return error_response(503, kReconnecting);
    tl::expected<RelayAnswer, RelayFailure> reply = std::move(std::get<0>(outcome));
    if (!reply && !reply.error().head_read) {
        log::linef(kLog, "proxy error to {}: {}", service, reply.error().error);
        co_return error_response(502, "bridge unreachable: " + reply.error().error);
    }
    if (!reply)
        co_return error_response(502, "remote answer unreadable: " + reply.error().error);

    if (reply->status < 100 || reply->status > 999)
        co_return empty_response(502);
    // The relay's own word that the owner's session is gone, or that it
    // does not know the share's entry (a relay that started again knows no
    // entries, and an owner back on the relay has new ones): the share is
    // on its way back (its new entries follow, or the word that it ended),
    // not an answer of the remote app. This installation may not have seen
    // its own session end yet when the relay is already back. A share whose
    // owner ended the connection is not coming back: its entry is gone.
    const Json relay_word =
        reply->status == 502 || reply->status == 404 ? parse_json(reply->body).value_or(Json()) : Json();
    if ((reply->status == 502 && relay_word == Json{{"error", "manager offline"}}) ||
        (reply->status == 404 && relay_word == Json{{"error", "unknown entry"}} && !share_ended(state, service))) {
        mark_entry_dead(state, service, *api_entry);
        co_return error_response(503, kReconnecting);
    }
    Response res;
    res.status = reply->status;
    const auto& type = reply->content_type;
    res.headers.set("Content-Type", type && is_visible_header_value(*type) ? *type : "application/json");
    res.body = std::move(reply->body);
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
