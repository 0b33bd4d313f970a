/*
 * Carries one outbound send or interface call to the plugin that owns the channel's runtime. Both
 * channel functions build a JSON body, pick their endpoint path and meet in plugin_dispatch, which
 * starts the plugin, posts the body and reduces the reply to a text or an error. No state is kept
 * between requests.
 */
#include "connectors/plugin_dispatch.hpp"

#include <utility>

#include <fmt/format.h>

#include "plugins/manager.hpp"

namespace pelunox::connectors {

namespace asio = boost::asio;

Json plugin_send_body(const Channel& channel, const std::string& to, const std::string& text)
{
    Json body = Json::object();
    body["channel"] = channel.to_json();
    body["to"] = to;
    body["text"] = text;
    return body;
}

Json plugin_call_body(const Channel& channel, const std::string& interface, Json args)
{
    Json body = Json::object();
    body["channel"] = channel.to_json();
    body["interface"] = interface;
    body["args"] = std::move(args);
    return body;
}

Result<std::string> plugin_reply_text(const Json& reply)
{
    if (reply.is_object()) {
        auto ok = reply.find("ok");
        // Only a boolean true counts as success: {"ok": 1} falls through to the error lookup. When
        // ok is true, an "error" member beside it is ignored.
        if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
            auto result = reply.find("result");
            if (result == reply.end())
                return std::string("null");
            if (result->is_string())
                return result->get<std::string>();
            // Numbers, objects and arrays become JSON text, so {"ok": true, "result": {"id": 7}}
            // gives {"id":7}. An explicit null gives "null", the same text as a missing result.
            return to_compact_json(*result);
        }
        auto error = reply.find("error");
        if (error != reply.end() && error->is_string())
            return fail(error->get<std::string>());
    }
    return fail("plugin call failed");
}

asio::awaitable<Result<std::string>> plugin_dispatch(std::shared_ptr<plugins::PluginManager> manager,
                                                     std::string plugin, std::string path, Json body)
{
    // ConnectorManager::plugin_manager gives null when no slot or no manager is set, so this is an
    // ordinary case and must be caught before the first use.
    if (!manager)
        co_return fail("plugin host not initialized");
    // A plugin that cannot start is still called (it may be running all the
    // same); when the call then finds it not running, the start's failure is
    // what says why.
    auto started = co_await manager->ensure_started(plugin);
    // `plugin` is passed without a move because the comparison below still needs it; the path and
    // the body are not used again.
    auto reply = co_await manager->call(plugin, "POST", std::move(path), std::move(body));
    if (!reply) {
        // The match is on the exact message text, so it depends on the plugin manager's wording:
        // if that changes, the start's reason is no longer reported. Any other call error is
        // returned as it is, even when the start failed too.
        if (!started && reply.error().message() == fmt::format("plugin '{}' is not running", plugin))
            co_return fail(started.error().message());
        co_return fail(reply.error().message());
    }
    co_return plugin_reply_text(*reply);
}

asio::awaitable<Result<std::string>> plugin_channel_send(std::shared_ptr<plugins::PluginManager> manager,
                                                         const plugins::PluginEntry& owner, Channel channel,
                                                         std::string to, std::string text)
{
    // An asio awaitable runs its body only once it is awaited, so `owner` must stay alive until
    // then. After this copy the coroutine no longer needs it, and the plugin list may change
    // during the request.
    std::string name = owner.manifest.name;
    Json body = plugin_send_body(channel, to, text);
    co_return co_await plugin_dispatch(std::move(manager), std::move(name), std::string(kPluginSendPath),
                                       std::move(body));
}

asio::awaitable<Result<std::string>> plugin_channel_call(std::shared_ptr<plugins::PluginManager> manager,
                                                         const plugins::PluginEntry& owner, Channel channel,
                                                         std::string interface, Json args)
{
    // Copied for the same reason as in plugin_channel_send.
    std::string name = owner.manifest.name;
    Json body = plugin_call_body(channel, interface, std::move(args));
    co_return co_await plugin_dispatch(std::move(manager), std::move(name), std::string(kPluginCallPath),
                                       std::move(body));
}

}  // namespace pelunox::connectors
