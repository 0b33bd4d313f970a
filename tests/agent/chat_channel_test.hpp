#pragma once
// The channel "chat" of the channel tool tests: a connector kind served by a
// plugin (a python3 service on 127.0.0.1 that keeps what it gets) and run by
// the real plugin manager, with a webhook channel "secretary-shop" beside it.

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "plugins/manager.hpp"
#include "support/plugin_connector.hpp"

namespace pelunox::agent::testing {

// The plugin-served channel "chat" (trusting "boss", with two interfaces)
// and a webhook channel "secretary-shop" in the application's store.
struct ChatChannel {
    explicit ChatChannel(app::AppState& app) : peer(test::RecordingConnector::install(app.data_dir))
    {
        plugins = plugins::PluginManager::create(app.data_dir);
        app.plugins->set(plugins);
        app.connectors->reload_connectors();
        connectors::Channel chat;
        chat.id = "chat";
        chat.connector = "chatbox";
        chat.title = "Chat";
        chat.allow_from = {"boss"};
        connectors::InterfaceDef lookup;
        lookup.name = "lookup";
        lookup.description = "Finds a contact";
        lookup.args = {connectors::InterfaceArg{"q", "", "string", "", true}};
        connectors::InterfaceDef add;
        add.name = "add_contact";
        chat.capabilities.interfaces = {lookup, add};
        EXPECT_TRUE(app.connectors->channels().lock()->put(chat));
        connectors::Channel shop;
        shop.id = "secretary-shop";
        shop.connector = "generic-webhook";
        EXPECT_TRUE(app.connectors->channels().lock()->put(shop));
    }
    ~ChatChannel() { plugins->shutdown_all(); }
    size_t sends() const { return peer.sends().size(); }

    test::RecordingConnector peer;
    std::shared_ptr<plugins::PluginManager> plugins;
};

}  // namespace pelunox::agent::testing
