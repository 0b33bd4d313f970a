/*
 * Carries messages and interface calls from workflow nodes to the connector manager. The two
 * helpers return an error when there is no manager or the call fails; out_deliver sends through
 * the first one and turns such errors into the node's result text.
 */
#include "workflow_engine/channel_nodes.hpp"

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

asio::awaitable<Result<std::string>> send_to_channel(const EngineServices& services, std::string channel,
                                                     std::string peer, std::string text)
{
    // The manager is held for the whole wait.
    std::shared_ptr<connectors::ConnectorManager> connectors = services.app->connectors;
    if (!connectors)
        co_return fail(std::string("channels are not available in this process"));
    co_return co_await connectors->send(std::move(channel), std::move(peer), std::move(text));
}

asio::awaitable<Result<std::string>> call_channel_interface(const EngineServices& services, std::string channel,
                                                            std::string interface_name, Json args)
{
    std::shared_ptr<connectors::ConnectorManager> connectors = services.app->connectors;
    // Checked before the call, so a process without channels answers with an error the caller can
    // put into words.
    if (!connectors)
        co_return fail(std::string("channels are not available in this process"));
    co_return co_await connectors->call_interface(std::move(channel), std::move(interface_name), std::move(args));
}

asio::awaitable<Result<std::string>> out_deliver(const EngineServices& services, const models::Node& node,
                                                 ContextBag& context)
{
    std::string channel = node_text(node, "channel");
    std::string to = node_text(node, "to");
    // Only the template has its placeholders filled; channel and recipient are used as written in
    // the node.
    std::string text = context.substitute(node_text(node, "template"));
    auto sent = co_await send_to_channel(services, std::move(channel), to, std::move(text));
    if (!sent)
        co_return finish_node(context, node, fmt::format("delivery to {} failed: {}", to, sent.error().message()));
    // Set only after a successful send. A failed one leaves the flag untouched and reads, for
    // example, "delivery to ann failed: channels are not available in this process".
    context.set("__output_delivered", true);
    co_return finish_node(context, node, fmt::format("delivered to {}", to));
}

}  // namespace pelunox::workflow_engine
