#include "plugins/dispatch.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "plugins/local_http.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"
#include "plugins/script_host.hpp"

namespace pelunox::plugins {

namespace asio = boost::asio;

std::string tool_reply_text(const Json& reply)
{
    if (reply.is_object()) {
        auto ok = reply.find("ok");
        if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
            auto result = reply.find("result");
            if (result == reply.end())
                return "null";
            if (result->is_string())
                return result->get<std::string>();
            return to_pretty_json(*result);
        }
        auto err = reply.find("error");
        if (err != reply.end() && err->is_string())
            return "Error: " + err->get<std::string>();
    }
    return "Error: plugin tool failed";
}

asio::awaitable<Result<Json>> PluginManager::call(std::string name, std::string method, std::string path,
                                                 std::optional<Json> body)
{
    EntryPtr e = get(name);
    if (!e)
        co_return fail(fmt::format("plugin '{}' not found", name));
    const uint16_t port = e->state_copy().port;
    bool alive = false;
    if (port != 0) {
        if (e->manifest.runtime.type == "quickjs") {
            auto host = script_host();
            alive = host && host->running(name);
        } else {
            alive = child_alive(e->child);
        }
    }
    if (!alive)
        co_return fail(fmt::format("plugin '{}' is not running", name));

    LocalRequest req;
    req.method = (method == "PUT" || method == "POST" || method == "DELETE") ? method : "GET";
    req.port = port;
    req.target = path;
    req.limit = std::chrono::seconds(60);
    req.keep_alive = connections_;
    if (body)
        req.json_body = to_compact_json(*body);
    auto reply = co_await local_http(std::move(req));
    if (!reply) {
        const bool body_stage = !reply.error().context().empty();
        co_return fail(fmt::format("plugin '{}' {} failed: {}", name, body_stage ? "read" : "request",
                                   reply.error().message()));
    }
    const std::string* text = &reply->body;
    auto parsed = parse_json(*text);
    if (!parsed)
        co_return fail(fmt::format("plugin '{}' returned non-JSON: {}", name, tail(*text, 200)));
    co_return std::move(*parsed);
}

asio::awaitable<std::string> dispatch_tool(std::shared_ptr<PluginManager> manager, std::string tool, Json args,
                                           Approval approval)
{
    auto owner = manager->tool_owner(tool);
    if (!owner)
        co_return "Unknown tool: " + tool;
    if (owner->second.sensitive && !(approval && approval("run plugin tool " + tool)))
        co_return fmt::format("Error: {} not approved", tool);
    const std::string plugin = owner->first->manifest.name;
    auto started = co_await manager->ensure_started(plugin);
    if (!started)
        co_return "Error: " + started.error().message();
    auto reply = co_await manager->call(plugin, "POST", "/tools/" + percent_encode(tool), std::move(args));
    if (!reply)
        co_return "Error: " + reply.error().message();
    co_return tool_reply_text(*reply);
}

}  // namespace pelunox::plugins
