// App channels in a real application state (the channel store's file under
// a temporary data folder), and the owner lookup the state installs for the
// input entries and the trail.

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/defaults.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "input_rules/secretary_lookup.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using connectors::Channel;

struct SecretaryState {
    test::TempDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path());
    connectors::ConnectorManager& connectors() { return *app->connectors; }
    SecretaryManager& manager() { return *secretary::manager_of(*app); }
    std::optional<Channel> stored(const std::string& id) { return connectors().channels().lock()->get(id); }
    void put(const Channel& c) { ASSERT_TRUE(connectors().channels().lock()->put(c)); }
};

WebApp chat_app()
{
    return WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
}

WebAppAction action(std::string name, std::vector<WebAppArg> args = {})
{
    WebAppAction a;
    a.name = std::move(name);
    a.title = "T " + a.name;
    a.description = "D " + a.name;
    a.args = std::move(args);
    return a;
}

TEST(SecretaryChannels, CreatedRecreatedAndRemoved)
{
    SecretaryState s;
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), "default", chat_app()));
    auto made = s.stored("secretary-chat");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->connector, "secretary-webapp");
    EXPECT_EQ(made->workspace, "builtin-secretary");
    EXPECT_EQ(made->config.dump(), R"({"webapp":"chat","company":"default","home_url":"https://chat.test"})");
    EXPECT_EQ(made->routing.mode, "staff");
    EXPECT_EQ(made->routing.default_staff, "secretary");
    EXPECT_TRUE(made->enabled);
    EXPECT_EQ(made->capabilities, connectors::discover_capabilities(*made));

    // The user routed it elsewhere, trusted one peer and muted another, and
    // the channel was switched off (as a sign-out does): creating it again
    // enables it and keeps what the user set.
    Channel changed = *made;
    changed.routing.mode = "workflow";
    changed.routing.workflow = "wf1";
    changed.enabled = false;
    changed.allow_from = {"+15550001111"};
    changed.ignore = {connectors::IgnoredPeer{"+15550002222", "Spam", "2026-01-01T00:00:00Z", {}}};
    changed.config["extra"] = true;
    s.put(changed);
    WebApp renamed = chat_app();
    renamed.title = "Chat 2";
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), " default ", renamed));
    auto again = s.stored("secretary-chat");
    EXPECT_EQ(again->routing, changed.routing);
    EXPECT_TRUE(again->enabled);
    EXPECT_EQ(again->allow_from, std::vector<std::string>{"+15550001111"});
    EXPECT_EQ(again->ignore, changed.ignore);
    EXPECT_EQ(again->title, "Chat 2");
    EXPECT_FALSE(again->config.contains("extra"));

    // Another company, and an app that already carries its own channel id.
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), " acme ", chat_app()));
    EXPECT_EQ(s.stored("secretary-acme-chat")->workspace, "builtin-secretary-acme");
    EXPECT_EQ(s.stored("secretary-acme-chat")->config["company"], "acme");
    WebApp own = chat_app();
    own.channel_id = "secretary-legacy";
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), "acme", own));
    EXPECT_TRUE(s.stored("secretary-legacy"));
    WebApp bad = chat_app();
    bad.id = "../chat";
    EXPECT_FALSE(channels_api::create_channel(s.connectors(), "acme", bad));

    // Removing: an empty id does nothing; an unknown one still rewrites the
    // store and forgets the watcher.
    const fs::path file = s.dir.path() / "data/channels.json";
    s.manager().daemons().with([](auto& d) { d["secretary-gone"] = true; d["secretary-chat"] = true; });
    fs::remove(file);
    channels_api::remove_channel(s.connectors(), s.manager(), "");
    EXPECT_FALSE(fs::exists(file));
    channels_api::remove_channel(s.connectors(), s.manager(), "secretary-gone");
    EXPECT_TRUE(fs::exists(file));
    channels_api::remove_channel(s.connectors(), s.manager(), "secretary-chat");
    EXPECT_FALSE(s.stored("secretary-chat"));
    EXPECT_TRUE(s.manager().daemons().lock()->empty());
}

TEST(SecretaryChannels, CapabilitiesFromActionsAndInputs)
{
    WebApp two_actions = chat_app();
    two_actions.actions = {action("send_message", {{"to", "recipient", true}, {"text", "", false}}), action("search")};
    auto caps = channels_api::capabilities_for_app(two_actions);
    ASSERT_EQ(caps.inputs.size(), 1u);
    EXPECT_EQ(caps.inputs[0].id, "message.received");
    EXPECT_EQ(caps.inputs[0].title, "Message received");
    ASSERT_EQ(caps.interfaces.size(), 2u);
    EXPECT_EQ(caps.interfaces[0].name, "send_message");
    ASSERT_EQ(caps.interfaces[0].args.size(), 2u);
    EXPECT_EQ(caps.interfaces[0].args[0].title, "to");
    EXPECT_EQ(caps.interfaces[0].args[0].type, "string");
    EXPECT_TRUE(caps.interfaces[0].args[0].required);
    ASSERT_EQ(caps.outputs.size(), 2u);
    EXPECT_EQ(caps.outputs[1].id, "action.search");
    EXPECT_EQ(caps.outputs[1].interface, "search");

    WebApp inputs_only = chat_app();
    inputs_only.inputs = {{"manager.chat", "Manager", "", ""}, {"message.received", "Inbox", "", "analysis"}};
    caps = channels_api::capabilities_for_app(inputs_only);
    ASSERT_EQ(caps.inputs.size(), 2u);  // the app's own, no standard one added
    EXPECT_EQ(caps.inputs[1].title, "Inbox");
    EXPECT_FALSE(caps.inputs[0].interface);
    EXPECT_TRUE(caps.interfaces.empty() && caps.outputs.empty());
}

TEST(SecretaryChannels, RefreshAndClearingLearnedInputs)
{
    SecretaryState s;
    // Without a channel id or a channel nothing is created.
    channels_api::refresh_channel_capabilities(s.connectors(), chat_app());
    WebApp orphan = chat_app();
    orphan.channel_id = "secretary-none";
    channels_api::refresh_channel_capabilities(s.connectors(), orphan);
    EXPECT_TRUE(s.connectors().channels().lock()->list().empty());

    WebApp app = chat_app();
    app.channel_id = "secretary-acme-chat";
    app.inputs = {{"manager.chat", "", "", "pairing"}, {"a", "", "", "analysis"}, {"b", "", "", ""},
                  {"c", "", "", "user"}};
    ASSERT_TRUE(s.manager().save_webapp_for("acme", app));
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), "acme", app));
    EXPECT_EQ(s.stored("secretary-acme-chat")->capabilities.inputs.size(), 5u);

    ASSERT_TRUE(s.manager().clear_app_inputs(s.connectors(), *s.manager().webapp_for("acme", "chat")));
    auto kept = s.manager().webapp_for("acme", "chat");
    ASSERT_EQ(kept->inputs.size(), 1u);
    EXPECT_EQ(kept->inputs[0].id, "c");
    EXPECT_NE(kept->updated_at, "");
    auto inputs = s.stored("secretary-acme-chat")->capabilities.inputs;
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].id, "message.received");
    EXPECT_EQ(inputs[1].id, "c");
}

TEST(SecretaryOwnerLookup, TheBossIsDecidedByThePlatformIdentity)
{
    SecretaryState s;
    WebApp shop = WebApp::make("shop", "Shop", "https://shop.test", "protected", "user");
    shop.manager_peer = "+98 912 345 6789";
    ASSERT_TRUE(s.manager().save_webapp_for("acme", shop));
    WebApp handles = WebApp::make("forum", "Forum", "https://forum.test", "protected", "user");
    handles.manager_peer = "alice7";
    ASSERT_TRUE(s.manager().save_webapp_for("default", handles));
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), "acme", shop));
    ASSERT_TRUE(channels_api::create_channel(s.connectors(), "default", handles));

    auto owner = input_rules::secretary_lookup(*s.app)->owner_of(*s.stored("secretary-acme-shop"));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->company, "acme");
    EXPECT_EQ(owner->webapp, "shop");
    EXPECT_EQ(owner->manager_peer, "+98 912 345 6789");

    auto message = [](std::string channel, std::string uid, std::string title) {
        connectors::InboundMessage m;
        m.channel_id = std::move(channel);
        m.peer = "p";
        m.sender_uid = std::move(uid);
        m.sender_title = std::move(title);
        return m;
    };
    struct Row {
        connectors::InboundMessage m;
        std::string label;
    };
    const Row rows[] = {
        {message("secretary-acme-shop", "09123456789", "Sara"), "boss"},
        {message("secretary-acme-shop", "+989123456789", ""), "boss"},
        {message("secretary-acme-shop", "+989120000000", "THE BOSS"), "THE BOSS"},  // a name never carries it
        {message("secretary-acme-shop", "", "boss"), ""},
        {message("secretary-forum", "bob7", "Bob"), "Bob"},
        {message("secretary-forum", " ALICE7 ", "Alice"), "boss"},
        {message("secretary-none", "alice7", "Alice"), "Alice"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(input_rules::sender_label(*s.app, row.m), row.label) << row.m.channel_id << " " << row.m.sender_uid;
    EXPECT_EQ(input_rules::manager_uid_for_channel(*s.app, "secretary-forum"), "alice7");
}

}  // namespace
}  // namespace pelunox::secretary
