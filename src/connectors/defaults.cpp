#include "connectors/defaults.hpp"

#include "plugins/connectors.hpp"
#include "plugins/entry.hpp"
#include "plugins/manager.hpp"

namespace pelunox::connectors {

namespace {

InterfaceArg required_arg(std::string name, std::string title, std::string type, std::string description)
{
    return InterfaceArg{std::move(name), std::move(title), std::move(type), std::move(description), true};
}

// One input, one interface and the output it carries out.
ChannelCapabilities one_of_each(Capability input, InterfaceDef iface, Capability output)
{
    output.interface = iface.name;
    return ChannelCapabilities{{std::move(input)}, {std::move(iface)}, {std::move(output)}};
}

ChannelCapabilities webhook_set()
{
    return one_of_each(
        {"webhook.received", "Webhook received", "An HTTP POST arrived on the local webhook endpoint.", std::nullopt},
        {"reply", "Reply", "Send an HTTP response back to the webhook caller.",
         {required_arg("payload", "Payload", "object", "JSON response body.")}},
        {"webhook.send", "Send webhook", "Deliver an HTTP response through this channel.", std::nullopt});
}

ChannelCapabilities bridge_entry_set()
{
    return one_of_each(
        {"webhook.received", "Webhook received", "An HTTPS POST arrived on the bridge entry point.", std::nullopt},
        {"send_webhook", "Send webhook", "POST a JSON payload back through the bridge entry to the upstream caller.",
         {required_arg("payload", "Payload", "object", "JSON body to deliver.")}},
        {"webhook.send", "Send webhook", "Deliver a response through the bridge entry.", std::nullopt});
}

ChannelCapabilities messenger_set()
{
    return one_of_each(
        {"message.received", "Message received", "A client message arrived on this messenger.", std::nullopt},
        {"send_message", "Send message",
         "Send a text message to a contact. Recipient is looked up BY NAME in the app's chat list (a phone number "
         "also works). When several contacts match the name, the most recent chat wins.",
         {required_arg("to", "Recipient name", "string",
                       "Contact name as it appears in the app (e.g. \"Mr Y\")\u2014 or a phone number. NOT an "
                       "internal peer id."),
          required_arg("text", "Text", "string", "The message body.")}},
        {"message.send", "Send message", "Deliver a message through this messenger.", std::nullopt});
}

ChannelCapabilities generic_message_set()
{
    return one_of_each(
        {"message.received", "Message received", "A text message arrived on this channel.", std::nullopt},
        {"send_message", "Send message", "Send a text message out through this channel.",
         {required_arg("to", "Recipient", "string", "Peer id / address on the channel."),
          required_arg("text", "Text", "string", "The message body.")}},
        {"message.send", "Send message", "Deliver a message through this channel.", std::nullopt});
}

// What the first plugin that declares the kind says about it: the first of
// its connectors of that name whose capabilities table reads.
std::optional<ChannelCapabilities> plugin_declared(const plugins::PluginManager& plugins, std::string_view connector)
{
    plugins::EntryPtr entry = plugins.connector_owner(connector);
    if (!entry)
        return std::nullopt;
    for (const plugins::ConnectorConfig& c : entry->connectors) {
        if (c.name != connector)
            continue;
        auto table = plugins::connector_capabilities(c);
        if (!table)
            continue;
        if (auto caps = capabilities_from_toml(*table))
            return std::move(*caps);
    }
    return std::nullopt;
}

}  // namespace

ChannelCapabilities discover_capabilities(const Channel& channel, const plugins::PluginManager* plugins)
{
    const std::string& n = channel.connector;
    if (n == "generic-webhook")
        return webhook_set();
    if (n == "pelunox-bridge-entry")
        return bridge_entry_set();
    if (n == "secretary-webapp")
        return messenger_set();
    if (auto declared = plugins ? plugin_declared(*plugins, n) : std::nullopt)
        return std::move(*declared);
    return generic_message_set();
}

Channel Channel::discovered(std::string id, std::string connector, std::string title, Json config,
                            const plugins::PluginManager* plugins)
{
    Channel c;
    c.id = std::move(id);
    c.connector = std::move(connector);
    c.title = std::move(title);
    c.config = std::move(config);
    c.capabilities = discover_capabilities(c, plugins);
    return c;
}

}  // namespace pelunox::connectors
