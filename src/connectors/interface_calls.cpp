// Interface calls: the named operations of a channel, run through the branch
// of its connector runtime.

#include <utility>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "connectors/plugin_dispatch.hpp"
#include "connectors/runtime_names.hpp"
#include "connectors/webhook_reply.hpp"
#include "plugins/manager.hpp"

namespace pelunox::connectors {

namespace asio = boost::asio;

namespace {

// The argument `key` when it is a string, else empty.
std::string string_arg(const Json& args, const char* key)
{
    // Arguments that are not an object, a missing key and a value of another type all give an
    // empty string, so callers have one case to test.
    if (!args.is_object())
        return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Checks the channel and the interface first, then picks one branch by the runtime name; a name
// that is not built in is looked up among the plugins. Failures come back as error results. The
// parameters are taken by value, so the coroutine owns them while it is suspended.
asio::awaitable<Result<std::string>> ConnectorManager::call_interface(std::string channel_id, std::string interface,
                                                                      Json args)
{
    auto checked = check_channel(channel_id, &interface);
    if (!checked)
        co_return fail(checked.error());
    Channel channel = std::move(checked->channel);
    const std::string runtime = checked->kind.runtime;

    // Both runtimes share one path; call_webhook decides between bridge and reply URL by the
    // channel's connection mode.
    if (runtime == kRuntimeHttp || runtime == kRuntimeBridge)
        co_return co_await call_webhook(std::move(channel), std::move(interface), std::move(args));
    if (runtime == kRuntimeNative) {
        if (interface != "send_message")
            co_return fail(fmt::format("native interface '{}' not implemented", interface));
        std::string to = string_arg(args, "to");
        if (to.empty())
            co_return fail("interface send_message: 'to' is required");
        // A local copy of the handlers, which lives in the coroutine frame until the awaited send
        // is over. An empty handler means that the runtime is not available.
        ChannelRuntimes rt = runtimes();
        if (!rt.telegram_send)
            co_return fail(std::string(kTelegramUnavailable));
        // Only 'to' is required: a missing text is passed on as an empty string.
        co_return co_await rt.telegram_send(std::move(channel), std::move(to), string_arg(args, "text"));
    }
    if (runtime == kRuntimeWebApp) {
        ChannelRuntimes rt = runtimes();
        if (!rt.webapp_call)
            co_return fail(std::string(kWebAppUnavailable));
        co_return co_await rt.webapp_call(std::move(channel), std::move(interface), std::move(args));
    }
    if (runtime == kRuntimeWebAppNetwork)
        co_return co_await call_network(std::move(channel), std::move(interface), std::move(args));
    std::shared_ptr<plugins::PluginManager> manager = plugin_manager();
    // Without a plugin manager there is no owner either, and the call ends in the error at the
    // bottom.
    if (auto owner = manager ? manager->runtime_owner(runtime) : nullptr) {
        // This is the one branch here that calls with_secrets. The temporary from lock() ends with
        // this statement, so it is not held across the co_await below.
        Channel opened = channels_.lock()->with_secrets(std::move(channel));
        // The shared pointer goes along with the call, so the manager stays alive while the plugin
        // works.
        co_return co_await plugin_channel_call(std::move(manager), *owner, std::move(opened), std::move(interface),
                                               std::move(args));
    }
    co_return fail(fmt::format("interface call not supported for runtime '{}'", runtime));
}

asio::awaitable<Result<std::string>> ConnectorManager::call_webhook(Channel channel, std::string interface, Json args)
{
    if (interface != "reply" && interface != "send_webhook")
        co_return fail(fmt::format("http interface '{}' not implemented", interface));
    // The payload may be wrapped or bare: {"payload": {"text": "hi"}} and {"text": "hi"} both
    // deliver {"text": "hi"}.
    Json payload = args.is_object() && args.contains("payload") ? args.at("payload") : args;

    // Bridge mode comes before any reply_url in the configuration, and it delivers without
    // awaiting.
    if (channel.connection.mode == "bridge")
        co_return deliver_on_bridge(bridge_, channel.id, std::move(payload));

    std::string reply_url;
    // A reply_url that is missing or not a string counts as not configured and leads to the error
    // below.
    if (channel.config.is_object())
        if (auto it = channel.config.find("reply_url"); it != channel.config.end() && it->is_string())
            reply_url = it->get<std::string>();
    // Nothing would hold the payload for later: saying it was queued would
    // report a loss as a success.
    if (reply_url.empty())
        co_return fail(fmt::format("channel '{}' has no reply_url and no bridge connection", channel.id));
    WebhookLimits limits{options_.reply_timeout, options_.reply_connect_timeout};
    co_return co_await post_webhook_reply(std::move(reply_url), std::move(payload), limits);
}

// Works in two steps: network_endpoint finds the binding of the interface, then network_run
// carries out the call. Both handlers must be set.
asio::awaitable<Result<std::string>> ConnectorManager::call_network(Channel channel, std::string interface, Json args)
{
    ChannelRuntimes rt = runtimes();
    if (!rt.network_endpoint || !rt.network_run)
        co_return fail(std::string(kWebAppUnavailable));
    // The answer has three cases: an error, no binding for this interface, or an endpoint. The
    // lookup uses the channel and so has to come before the channel is moved into network_run.
    auto endpoint = rt.network_endpoint(channel, interface);
    if (!endpoint)
        co_return fail(endpoint.error());
    if (!*endpoint)
        co_return fail(fmt::format("interface '{}' has no network binding", interface));
    auto reply = co_await rt.network_run(std::move(channel), std::move(**endpoint), std::move(args));
    if (!reply)
        co_return fail(reply.error());
    Json answer = std::move(*reply);
    // A string "result" is returned bare; otherwise the remaining document is returned without its
    // "ok" flag. {"ok": true, "result": "sent"} gives sent, and {"ok": true, "id": 7} gives
    // {"id":7}. An answer that is not an object is written out whole.
    if (answer.is_object()) {
        if (auto result = answer.find("result"); result != answer.end() && result->is_string())
            co_return result->get<std::string>();
        answer.erase("ok");
    }
    co_return to_compact_json(answer);
}

}  // namespace pelunox::connectors
