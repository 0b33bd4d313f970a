#include "secretary/core/channels.hpp"

#include <algorithm>

#include "connectors/defaults.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "connectors/types.hpp"
#include "core/locked.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"

namespace pelunox::secretary::channels_api {

namespace {

connectors::ChannelRouting secretary_routing()
{
    connectors::ChannelRouting routing;
    routing.mode = "staff";
    routing.default_staff = "secretary";
    return routing;
}

connectors::Capability standard_input()
{
    return {"message.received", "Message received", "An inbound message/event arrived on this app.", std::nullopt};
}

}  // namespace

Result<void> create_channel(const SecretaryHandle& state, std::string_view company, const WebApp& app)
{
    if (auto hand_over = manager_of(state)->network_hand_over(); hand_over && hand_over(state, company, app))
        return {};
    return create_channel(*state.connectors, company, app);
}

Result<void> create_channel(connectors::ConnectorManager& connectors, std::string_view company, const WebApp& app)
{
    std::string id = app.channel_id;
    if (id.empty()) {
        auto formed = channel_id_for(company, app.id);
        if (!formed)
            return fail("invalid app id '" + app.id + "'");
        id = std::move(*formed);
    }
    std::string normalized = models::normalize_company_id(company);
    std::string workspace = models::builtin_secretary_id(normalized);
    Json config = Json::object();
    config["webapp"] = app.id;
    config["company"] = normalized;
    config["home_url"] = app.url;
    return connectors.channels().with([&](connectors::ChannelStore& store) {
        connectors::Channel channel;
        if (auto existing = store.get(id)) {
            // The routing the user gave the channel survives a sign-out and
            // the sign-in after it, like its allow and ignore lists.
            channel = std::move(*existing);
            channel.title = app.title;
            channel.config = std::move(config);
        } else {
            channel = connectors::Channel::discovered(id, std::string(kConnector), app.title, std::move(config));
            channel.allow_from.clear();
            channel.routing = secretary_routing();
        }
        channel.workspace = workspace;
        channel.capabilities = capabilities_for_app(app);
        channel.enabled = true;
        return store.put(channel);
    });
}

void remove_channel(connectors::ConnectorManager& connectors, SecretaryManager& manager, std::string_view channel_id)
{
    if (channel_id.empty())
        return;
    (void)connectors.channels().lock()->remove(channel_id);
    manager.daemons().with([&](auto& daemons) { daemons.erase(std::string(channel_id)); });
}

void disable_channel(connectors::ConnectorManager& connectors, std::string_view channel_id)
{
    if (channel_id.empty())
        return;
    connectors.channels().with([&](connectors::ChannelStore& store) {
        auto channel = store.get(channel_id);
        if (!channel || !channel->enabled)
            return;
        channel->enabled = false;
        (void)store.put(*channel);
    });
}

connectors::ChannelCapabilities capabilities_for_app(const WebApp& app)
{
    if (app.actions.empty() && app.inputs.empty()) {
        Json config = Json::object();
        config["webapp"] = app.id;
        return connectors::discover_capabilities(
            connectors::Channel::discovered(app.channel_id, std::string(kConnector), app.title, std::move(config)));
    }
    connectors::ChannelCapabilities caps;
    bool has_standard = std::any_of(app.inputs.begin(), app.inputs.end(),
                                    [](const WebAppInput& input) { return input.id == "message.received"; });
    if (!has_standard)
        caps.inputs.push_back(standard_input());
    for (const auto& input : app.inputs)
        caps.inputs.push_back({input.id, input.title, input.description, std::nullopt});
    for (const auto& action : app.actions) {
        connectors::InterfaceDef def{action.name, action.title, action.description, {}};
        for (const auto& arg : action.args)
            def.args.push_back(connectors::InterfaceArg::from_spec(arg.name, arg.description, arg.required));
        caps.interfaces.push_back(std::move(def));
        caps.outputs.push_back({"action." + action.name, action.title, action.description, action.name});
    }
    return caps;
}

void refresh_channel_capabilities(connectors::ConnectorManager& connectors, const WebApp& app)
{
    if (app.channel_id.empty())
        return;
    connectors.channels().with([&](connectors::ChannelStore& store) {
        auto channel = store.get(app.channel_id);
        if (!channel)
            return;
        channel->capabilities = capabilities_for_app(app);
        channel->title = app.title;
        (void)store.put(*channel);
    });
}

}  // namespace pelunox::secretary::channels_api
