#include "bridge_entries/proxy.hpp"

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "bridge_entries/log_source.hpp"
#include "bridge_entries/session.hpp"
#include "core/log.hpp"
#include "core/text/base64.hpp"
#include "core/text/media_type.hpp"
#include "core/text/percent.hpp"
#include "http/http_io.hpp"
#include "url/url.hpp"

namespace pelunox::bridge_entries {

namespace asio = boost::asio;

namespace {

std::string string_or(const Json& frame, const char* key, std::string fallback)
{
    auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

bool is_token_char(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return is_token_char(c); });
}

// Visible ASCII, spaces and tabs: what a header value may hold here.
bool is_plain_value(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool is_json_type(std::string_view content_type) { return is_json_media_type(content_type); }

struct LocalAddress {
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
    std::string authority;  // for the Host header
};

// The manager's own address, from "http://<host>:<port>[/]". The path of a
// relayed call is set apart from it, so the call can go nowhere else.
std::optional<LocalAddress> local_address(std::string_view base)
{
    auto u = url::parse(base);
    if (!u || u->scheme != "http" || u->host.empty() || !u->user.empty() || !u->password.empty() ||
        (u->path != "/" && !u->path.empty()) || u->query || u->fragment)
        return std::nullopt;
    const std::string port = std::to_string(u->effective_port());
    return LocalAddress{u->host_name(), port, u->host + ":" + port};
}

Json answer_frame(const Json& request, unsigned status, const std::string& content_type, Json body)
{
    Json frame = Json::object();
    frame["type"] = "entry.outbound";
    frame["entry_id"] = string_or(request, "entry_id", "");
    frame["request_id"] = string_or(request, "request_id", "");
    frame["status"] = status;
    frame["headers"] = Json{{"content-type", content_type}};
    frame["body"] = std::move(body);
    return frame;
}

Json failed(const Json& request, unsigned status, const std::string& error)
{
    return answer_frame(request, status, "application/json", Json{{"error", error}});
}

// The local request of a frame, or the error text that fails the call.
struct Built {
    pelunox::http::WireRequest request;
};

Result<Built> build_request(const Json& frame, const LocalAddress& at, const std::string& path)
{
    std::string query = string_or(frame, "query", "");
    std::string target = query.empty() ? path : path + "?" + query;
    if (!std::all_of(target.begin(), target.end(), [](unsigned char c) { return c > 0x20 && c != 0x7f; }))
        return fail("the path or query holds characters a request target cannot have");

    Built b;
    auto& req = b.request;
    req.version = 11;
    req.target = target;
    // Case matters: "get" is an extension method of that name, not GET.
    std::string method = string_or(frame, "method", "GET");
    req.method = is_token(method) ? method : "GET";
    req.headers.set("Host", at.authority);

    auto hit = frame.find("headers");
    const Json no_headers = Json::object();
    const Json& headers = hit == frame.end() ? no_headers : *hit;
    std::optional<std::string> content_type;
    if (headers.is_object())
        if (auto ct = headers.find("content-type"); ct != headers.end() && ct->is_string())
            content_type = ct->get<std::string>();

    std::optional<std::string> bytes;
    auto body_it = frame.find("body");
    const Json body = body_it == frame.end() ? Json() : *body_it;
    if (auto enc = body.is_object() ? body.find("_encoding") : body.end();
        body.is_object() && enc != body.end() && enc->is_string()) {
        if (enc->get<std::string>() == "base64") {
            // Data that is not canonical padded base64 sends no bytes.
            auto decoded = base64_decode_checked(string_or(body, "data", ""));
            bytes = decoded ? *decoded : std::string();
            if (auto ct = body.find("content_type"); ct != body.end() && ct->is_string())
                content_type = ct->get<std::string>();
        } else {
            bytes = to_compact_json(body);
        }
    } else if (!body.is_null()) {
        bytes = to_compact_json(body);
    }

    req.headers.set("x-pelunox-internal", "1");
    if (content_type) {
        if (!is_plain_value(*content_type))
            return fail("the content type is not a valid header value");
        req.headers.set("Content-Type", *content_type);
    }
    if (headers.is_object()) {
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const std::string& name = it.key();
            if (!it->is_string() || iequals(name, "x-pelunox-internal"))
                continue;
            if (!iequals(name, "authorization") && !(name.size() >= 2 && iequals(name.substr(0, 2), "x-")))
                continue;
            std::string value = it->get<std::string>();
            if (!is_token(name))
                return fail(fmt::format("invalid header name \"{}\"", name));
            if (!is_plain_value(value))
                return fail(fmt::format("invalid value for header \"{}\"", name));
            req.headers.add(name, value);
        }
    }
    // The user's credential and the API password, after any forwarded
    // credential: this manager answers the call for the share that let it
    // through.
    for (const auto& authorization : local_api_authorization())
        req.headers.add("Authorization", authorization);
    // Sent with its length; a call without one goes without a body.
    req.body = std::move(bytes);
    return b;
}

// One call on its own connection; the answer frame, or the error text.
asio::awaitable<Result<Json>> call_local(const Json& frame, pelunox::http::WireRequest req, LocalAddress at)
{
    auto ex = co_await asio::this_coro::executor;
    // The manager's own address is a numeric one: it is used as it stands,
    // without a trip through the resolver's thread.
    auto conn = co_await pelunox::http::connect_tcp(ex, at.host, at.port);
    if (!conn)
        co_return fail(conn.error().message);
    conn->set_no_delay();
    auto failed = co_await pelunox::http::write_request(*conn, req);
    if (failed)
        co_return fail(failed->message);
    auto res = co_await pelunox::http::read_response(*conn, std::nullopt);
    // A body that cannot be read whole is a failed call, not an empty answer.
    if (!res && res.error().after_head)
        co_return fail(fmt::format("reading the answer failed: {}", res.error().message));
    if (!res)
        co_return fail(res.error().message);
    std::string content_type = "application/json";
    if (auto ct = res->headers.get("content-type"); ct && is_plain_value(*ct))
        content_type = std::string(*ct);
    Json body;
    std::optional<Json> parsed;
    if (is_json_type(content_type))
        if (auto p = parse_json(res->body))
            parsed = std::move(*p);
    if (parsed) {
        body = std::move(*parsed);
    } else {
        body = Json::object();
        body["content_type"] = content_type;
        body["data"] = base64_encode(res->body);
        body["_encoding"] = "base64";
    }
    conn->shutdown();
    co_return answer_frame(frame, res->status, content_type, std::move(body));
}

}  // namespace

bool relayed_route_allowed(std::string_view raw)
{
    raw = raw.substr(0, raw.find('?'));
    // Dot segments as written could climb out of an allowed folder.
    for (std::string_view seg : {"/./", "/../", "//"})
        if (raw.find(seg) != std::string_view::npos)
            return false;
    if (raw.ends_with("/.") || raw.ends_with("/.."))
        return false;
    // The path as a reader that resolves percent escapes and dot segments
    // would take it.
    std::string decoded = percent_decode(raw);
    std::vector<std::string_view> segments;
    for (size_t at = 0; at <= decoded.size();) {
        size_t slash = decoded.find('/', at);
        std::string_view seg =
            std::string_view(decoded).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (seg == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::string resolved;
    for (auto seg : segments)
        resolved += "/" + std::string(seg);
    for (const std::string& path : {std::string(raw), resolved}) {
        if (!path.starts_with("/api/"))
            return false;
        // What this installation keeps for its own user: remote access, the
        // bridge and its shares, the maker's account, reports, shutting
        // down, and the plugins' own calls back into the manager.
        for (std::string_view exact : {"/api/remote", "/api/reports", "/api/shutdown", "/api/settings/bridge"})
            if (path == exact)
                return false;
        for (std::string_view prefix : {"/api/remote/", "/api/settings/bridge", "/api/bridge/", "/api/pelunox/",
                                        "/api/plugin-host/", "/api/reports/"})
            if (path.starts_with(prefix))
                return false;
    }
    return true;
}

namespace {

// The threads every relayed call runs on; calls wait without holding one.
pelunox::http::EventLoop& call_loop()
{
    // Left running at exit: a call in flight has no time limit.
    static pelunox::http::EventLoop* io = [] {
        auto* loop = new pelunox::http::EventLoop;
        loop->keep_running();
        for (int i = 0; i < 2; ++i)
            std::thread([loop] { loop->run(); }).detach();
        return loop;
    }();
    return *io;
}

}  // namespace

asio::awaitable<Json> answer_relayed_call(Json frame, std::string api_base)
{
    std::string path = string_or(frame, "path", "/");
    // Only a path may follow the local address: anything else could name
    // another host and carry the internal marker and the password there.
    if (!path.starts_with("/")) {
        log::linef(kLog, "app-API proxy refused a path not beginning with \"/\"");
        co_return failed(frame, 400, "relayed path must begin with \"/\"");
    }
    // The api entry carries the app's API and nothing else.
    if (!relayed_route_allowed(path)) {
        log::linef(kLog, "app-API proxy refused a call to {}", path.substr(0, path.find('?')));
        co_return failed(frame, 403, "this route cannot be reached through the relay");
    }
    auto at = local_address(api_base);
    if (!at) {
        std::string error =
            api_base.empty() ? "the local API is not listening yet" : "bad local API address " + api_base;
        log::linef(kLog, "app-API proxy error: {}", error);
        co_return failed(frame, 502, "local proxy error: " + error);
    }
    auto built = build_request(frame, *at, path);
    Result<Json> answer = fail(built ? std::string() : built.error().message());
    if (built)
        answer = co_await call_local(frame, std::move(built->request), *at);
    if (!answer) {
        log::linef(kLog, "app-API proxy error: {}", answer.error().message());
        co_return failed(frame, 502, "local proxy error: " + answer.error().message());
    }
    co_return std::move(*answer);
}

Json relay_local_call(const Json& frame, const std::string& api_base)
{
    pelunox::http::EventLoop loop;
    Json answer;
    std::exception_ptr failure;
    auto call = [&]() -> asio::awaitable<void> {
        try {
            answer = co_await answer_relayed_call(frame, api_base);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    pelunox::http::spawn(loop.executor(), call());
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return answer;
}

namespace {

asio::awaitable<void> answer_and_send(Json frame, std::string api_base, connectors::BridgeRegistry::FrameSender send)
{
    Json answer = co_await answer_relayed_call(std::move(frame), std::move(api_base));
    // A closed queue loses the answer; the relay has its own time limit.
    if (send)
        (void)send(to_compact_json(answer));
}

}  // namespace

void proxy_webhook_to_local(Json frame, std::string api_base, connectors::BridgeRegistry::FrameSender send,
                            asio::any_io_executor executor)
{
    if (!executor)
        executor = call_loop().executor();
    pelunox::http::spawn(executor, answer_and_send(std::move(frame), std::move(api_base), std::move(send)));
}

}  // namespace pelunox::bridge_entries
