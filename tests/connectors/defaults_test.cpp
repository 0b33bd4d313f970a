/*
 * Pins the capabilities that discover_capabilities gives a channel of which only the connector
 * name is known, first from the built-in sets and then with plugins that declare their own. Both
 * paths go through for_connector, and compact turns a set into one JSON text so that it can be
 * compared whole. A plugin test writes its plugin folders, calls open to create the manager over
 * them, and then asks through declared.
 */
#include <gtest/gtest.h>

#include <string>

#include "connectors/defaults.hpp"
#include "connectors/types.hpp"
#include "plugins/manager.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

namespace fs = std::filesystem;
using pelunox::test::ScopedEnv;
using pelunox::test::TempDir;
using pelunox::test::write_text;

// Comparing text also catches a changed member order, which comparing the structs would not show.
std::string compact(const ChannelCapabilities& caps) { return to_compact_json(json::write_record(caps)); }

// With a null plugins pointer only the built-in and generic sets can answer.
ChannelCapabilities for_connector(const std::string& name, const plugins::PluginManager* plugins = nullptr)
{
    return discover_capabilities(Channel{.id = "c", .connector = name}, plugins);
}

// The set expected for a connector name that nothing else describes. The adjacent raw strings join
// into one compact JSON text, so a space added inside any of them would break the comparisons.
const char* const generic_set =
    R"({"inputs":[{"id":"message.received","title":"Message received","description":"A text message arrived on this channel.","interface":null}],)"
    R"("interfaces":[{"name":"send_message","title":"Send message","description":"Send a text message out through this channel.","args":[)"
    R"({"name":"to","title":"Recipient","type":"string","description":"Peer id / address on the channel.","required":true},)"
    R"({"name":"text","title":"Text","type":"string","description":"The message body.","required":true}]}],)"
    R"("outputs":[{"id":"message.send","title":"Send message","description":"Deliver a message through this channel.","interface":"send_message"}]})";

TEST(DefaultCapabilities, BuiltInSets)
{
    // The output's "interface" repeats the name of an entry in "interfaces" ("reply" here,
    // "send_webhook" in the next set); an input has null there.
    EXPECT_EQ(compact(for_connector("generic-webhook")),
              R"({"inputs":[{"id":"webhook.received","title":"Webhook received","description":"An HTTP POST arrived on the local webhook endpoint.","interface":null}],)"
              R"("interfaces":[{"name":"reply","title":"Reply","description":"Send an HTTP response back to the webhook caller.","args":[)"
              R"({"name":"payload","title":"Payload","type":"object","description":"JSON response body.","required":true}]}],)"
              R"("outputs":[{"id":"webhook.send","title":"Send webhook","description":"Deliver an HTTP response through this channel.","interface":"reply"}]})");
    EXPECT_EQ(compact(for_connector("pelunox-bridge-entry")),
              R"({"inputs":[{"id":"webhook.received","title":"Webhook received","description":"An HTTPS POST arrived on the bridge entry point.","interface":null}],)"
              R"("interfaces":[{"name":"send_webhook","title":"Send webhook","description":"POST a JSON payload back through the bridge entry to the upstream caller.","args":[)"
              R"({"name":"payload","title":"Payload","type":"object","description":"JSON body to deliver.","required":true}]}],)"
              R"("outputs":[{"id":"webhook.send","title":"Send webhook","description":"Deliver a response through the bridge entry.","interface":"send_webhook"}]})");
    auto messenger = for_connector("secretary-webapp");
    // at(0) throws on an empty list, so a missing entry fails the test instead of reading past the
    // end. The plain [0] further down relies on that check having passed.
    EXPECT_EQ(messenger.inputs.at(0).description, "A client message arrived on this messenger.");
    EXPECT_EQ(messenger.interfaces.at(0).description,
              "Send a text message to a contact. Recipient is looked up BY NAME in the app's chat list (a phone "
              "number also works). When several contacts match the name, the most recent chat wins.");
    const auto& to = messenger.interfaces[0].args.at(0);
    EXPECT_EQ(to.title, "Recipient name");
    EXPECT_EQ(to.description, "Contact name as it appears in the app (e.g. \"Mr Y\")\u2014 or a phone number. NOT an internal peer id.");
    // The size is in bytes: 95 one-byte characters plus three for the dash in UTF-8 make 98. It
    // also pins that no space stands before the dash.
    EXPECT_EQ(to.description.size(), 98u);
    EXPECT_EQ(messenger.outputs.at(0).interface, "send_message");
    EXPECT_EQ(messenger.outputs[0].description, "Deliver a message through this messenger.");

    // Without a plugin manager every other name gets the generic set.
    EXPECT_EQ(compact(for_connector("webapp-network")), generic_set);
    // Names are compared with their case, so this one misses the "generic-webhook" set.
    EXPECT_EQ(compact(for_connector("Generic-Webhook")), generic_set);
}

TEST(DefaultCapabilities, DiscoveredChannel)
{
    Channel c = Channel::discovered("sec-app", "secretary-webapp", "App", Json{{"webapp", "w1"}});
    // Compares whole channels, so fields not named here must have their defaults. The capabilities
    // are not passed to discovered; it fills them in from the connector name.
    EXPECT_EQ(c, (Channel{.id = "sec-app", .connector = "secretary-webapp", .title = "App",
                          .config = Json{{"webapp", "w1"}}, .capabilities = for_connector("secretary-webapp")}));
    // The comparison above would still hold if a default changed on both sides, so the defaults
    // that matter are checked by value.
    EXPECT_TRUE(c.enabled);
    EXPECT_FALSE(c.builtin);
    EXPECT_TRUE(c.state.is_null());
    EXPECT_EQ(c.connection, ChannelConnection{});
}

// Plugins with connector folders under a real plugin manager.
class PluginDeclared : public ::testing::Test {
protected:
    // The environment variable below points at this directory, so it has to exist before open.
    // Nothing is written into it, which leaves the plugins under home as the ones the tests set
    // up.
    void SetUp() override { fs::create_directories(shipped.path()); }
    // The capabilities of a kind as this fixture's plugins declare them.
    ChannelCapabilities declared(const std::string& name) const { return for_connector(name, manager.get()); }

    // Writes one plugin: its manifest, and a connector.toml for each map entry. The map's key is
    // only the folder; the kind's name is whatever the toml declares, so several folders can
    // declare the same name.
    void plugin(const std::string& name, const std::map<std::string, std::string>& connectors)
    {
        const fs::path dir = home.path() / "config" / "plugins" / name;
        write_text(dir / ".claude-plugin" / "plugin.json",
                   to_pretty_json(Json{{"name", name}, {"version", "1.0.0"},
                                       {"pelunox", {{"runtime", {{"type", "none"}, {"entry", ""}}}}}}));
        for (const auto& [folder, toml] : connectors)
            write_text(dir / "connectors" / folder / "connector.toml", toml);
    }

    // Until this has run, manager is null and declared answers as if there were no plugins.
    void open() { manager = plugins::PluginManager::create(home.path()); }

    TempDir home;
    TempDir shipped;
    // Must stay below shipped, whose path it reads when it is built. The manager comes last and so
    // is released first, while the directories and the variable still exist.
    ScopedEnv shipped_env{"PELUNOX_PLUGINS_DIR", shipped.path().string()};
    std::shared_ptr<plugins::PluginManager> manager;
};

TEST_F(PluginDeclared, ThePluginsTableIsUsedUnchangedForItsOwnKinds)
{
    // Begins with a line break and holds only array tables, so it can be appended to a "name =
    // ..." line. It lists no interfaces although its output names one.
    const std::string table = R"(
[[capabilities.inputs]]
id = "sms.in"
[[capabilities.outputs]]
id = "sms.out"
interface = "sms"
)";
    // "empty" has a [capabilities] table with nothing in it and "bare" has no table at all; the
    // checks below show that these are different cases.
    plugin("a-first", {{"1", "name = \"dup\"\n"},  // no table: passed over
                       {"2", "name = \"dup\"\n[[capabilities.inputs]]\ntitle = \"no id\"\n"},  // does not read
                       {"3", "name = \"dup\"\n" + table},
                       {"4", "name = \"empty\"\n[capabilities]\n"},
                       {"5", "name = \"secretary-webapp\"\n" + table},
                       {"6", "name = \"bare\"\n"}});
    plugin("b-second", {{"1", "name = \"bare\"\n" + table}, {"2", "name = \"only-b\"\n" + table}});
    open();

    // The third folder supplies the set. Its output keeps the interface "sms" and the interface
    // list stays empty: nothing is added from the generic set.
    auto dup = declared("dup");
    ASSERT_EQ(dup.inputs.size(), 1u);
    EXPECT_EQ(dup.inputs[0].id, "sms.in");
    EXPECT_EQ(dup.outputs.at(0).interface, "sms");
    EXPECT_TRUE(dup.interfaces.empty());

    // An empty table counts as a declaration, so the result is an empty set and not the generic
    // one.
    EXPECT_EQ(declared("empty"), ChannelCapabilities{});
    // A built-in name keeps its built-in set even when a plugin declares a table for it; otherwise
    // this id would be "sms.in".
    EXPECT_EQ(declared("secretary-webapp").inputs.at(0).id, "message.received");
    // Only the first plugin that declares a name is asked.
    EXPECT_EQ(compact(declared("bare")), generic_set);
    // The first plugin does not declare this name, so the search goes on to the second.
    EXPECT_EQ(declared("only-b").inputs.at(0).id, "sms.in");

    // The file is read anew at every call.
    write_text(home.path() / "config" / "plugins" / "b-second" / "connectors" / "2" / "connector.toml",
               "name = \"only-b\"\n[capabilities]\n");
    // There is no second open: the same manager answers "sms.in" above and an empty set now.
    EXPECT_EQ(declared("only-b"), ChannelCapabilities{});
}

}  // namespace
}  // namespace pelunox::connectors
