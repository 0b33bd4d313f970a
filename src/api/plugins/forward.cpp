#include "api/plugins/forward.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "api/plugins/answers.hpp"
#include "core/text/percent.hpp"
#include "http/client.hpp"
#include "plugins/manager.hpp"

namespace pelunox::api {

namespace {

using namespace std::chrono_literals;

constexpr auto kPluginCallLimit = 75s;

std::vector<std::string> split_path(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::vector<std::string> out;
    if (path.empty())
        return out;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// Methods with a body keep it; HEAD, OPTIONS and extension methods become
// a plain GET.
std::pair<std::string, bool> outgoing_method(const Request& req)
{
    switch (req.method) {
    case Method::Post: return {"POST", true};
    case Method::Put: return {"PUT", true};
    case Method::Patch: return {"PATCH", true};
    case Method::Delete: return {"DELETE", false};
    default: return {"GET", false};
    }
}

}  // namespace

asio::awaitable<Response> forward_to_plugin(std::shared_ptr<pelunox::plugins::PluginManager> manager, std::string name,
                                            std::string path, Request& req)
{
    co_return co_await forward_segments_to_plugin(std::move(manager), std::move(name), split_path(path), req);
}

asio::awaitable<Response> forward_segments_to_plugin(std::shared_ptr<pelunox::plugins::PluginManager> manager,
                                                     std::string name, std::vector<std::string> segments,
                                                     Request& req)
{
    // Leading empty pieces are the leading slashes the plugin-side path drops.
    size_t first = 0;
    while (first < segments.size() && segments[first].empty())
        ++first;
    std::string target;
    for (size_t i = first; i < segments.size(); ++i) {
        if (segments[i] == "." || segments[i] == "..")
            co_return failure_reply(400, "bad path");
        if (i > first)
            target += '/';
        target += percent_encode(segments[i]);
    }

    auto entry = manager->get(name);
    if (!entry)
        co_return failure_reply(404, fmt::format("plugin '{}' not found", name));
    auto started = co_await manager->ensure_started(name);
    if (!started)
        co_return failure_reply(502, started.error().message());
    // A plugin removed while it was starting keeps its old entry alive here;
    // its port is then read from that entry.
    uint16_t port = entry->state_copy().port;
    if (port == 0)
        co_return failure_reply(502, fmt::format("plugin '{}' has no port", name));

    if (req.body_too_large)
        co_return failure_reply(400, "read body: length limit exceeded");

    std::string content_type = "application/json";
    if (const std::string* ct = req.headers.find("content-type"); ct && is_visible_header_value(*ct))
        content_type = *ct;

    auto [method, with_body] = outgoing_method(req);
    http::Request out;
    out.method = method;
    out.url = fmt::format("http://127.0.0.1:{}/{}{}{}", port, target, req.query.empty() ? "" : "?", req.query);
    out.headers.add("content-type", content_type);
    if (with_body)
        out.body = std::move(req.body);

    http::ClientOptions options;
    options.timeout = kPluginCallLimit;
    http::Client client(co_await asio::this_coro::executor, options);
    auto reply = co_await client.send(std::move(out));
    if (!reply)
        co_return failure_reply(502, fmt::format("plugin '{}' unreachable: {}", name, http::describe(reply.error())));
    auto body = co_await reply->read_all(std::numeric_limits<size_t>::max());
    if (!body)
        co_return failure_reply(502, fmt::format("plugin '{}' answer unreadable: {}", name, http::describe(body.error())));

    Response resp;
    int status = reply->status();
    resp.status = status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 200;
    auto answer_type = reply->headers().get("content-type");
    resp.headers.set("Content-Type",
                     answer_type && is_visible_header_value(*answer_type) ? std::string(*answer_type) : "application/json");
    resp.body = std::move(*body);
    co_return resp;
}

}  // namespace pelunox::api
