// Node kinds served by plugins: the templated settings are posted to the
// owning plugin's service at "/nodes/<percent-encoded kind>" and its answer
// {ok, result, error} becomes the node's result or the run's error.
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "plugins/manager.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

namespace {

tl::unexpected<Error> plugin_node_error(const models::Node& node, std::string_view why)
{
    return fail(fmt::format("{} node '{}': {}", node.kind, node.id, why));
}

}  // namespace

// Settings are resolved against the context before anything is awaited. Each failure after that
// returns an error, so finish_node is reached only when the plugin answered with success.
asio::awaitable<Result<std::string>> execute_plugin_node(const EngineServices& services,
                                                         const std::string& workspace, const models::Node& node,
                                                         ContextBag& context)
{
    Json config = substitute_value(context, node.extra);
    auto manager = services.plugin_manager();
    // No plugin manager and a kind that no plugin owns both leave this null, and both end in the
    // same unknown-kind error.
    plugins::EntryPtr owner = manager ? manager->node_owner(node.kind) : nullptr;
    if (!owner)
        co_return fail(fmt::format("unknown node kind '{}'", node.kind));
    const std::string name = owner->manifest.name;

    // The post below goes to this plugin's service, so a failed start ends the node here, with the
    // node's kind and id in the message.
    auto started = co_await manager->ensure_started(name);
    if (!started)
        co_return plugin_node_error(node, started.error().message());

    Json body = Json::object();
    body["kind"] = node.kind;
    body["workspace"] = workspace;
    body["node_id"] = node.id;
    body["extra"] = std::move(config);
    auto answer = co_await manager->call(name, "POST", "/nodes/" + percent_encode(node.kind), std::move(body));
    if (!answer)
        co_return plugin_node_error(node, answer.error().message());
    const Json& reply = *answer;
    // Success takes an object whose "ok" is the boolean true. The type is tested before
    // get<bool>(), which throws on another type, so {"ok": 1} counts as a failure.
    if (reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>()) {
        // A plugin may leave out "result"; the node then finishes with JSON null.
        Json result = reply.contains("result") ? reply["result"] : Json();
        co_return finish_node(context, node, std::move(result));
    }
    std::string why = "plugin node failed";
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
        why = reply["error"].get<std::string>();
    co_return plugin_node_error(node, why);
}

}  // namespace pelunox::workflow_engine
