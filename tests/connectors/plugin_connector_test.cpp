// Channels served by a plugin: a python3 service installed as a plugin and
// run by the real plugin manager on 127.0.0.1 receives the "/connector/send"
// and "/connector/call" bodies, and its replies become texts.

#include <gtest/gtest.h>

#include "connectors/plugin_dispatch.hpp"
#include "connectors_fixture.hpp"
#include "plugins/manager.hpp"

namespace pelunox::connectors::test {
namespace {

class PluginConnector : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path plugin = dir.path() / "config" / "plugins" / "secretary-mobile";
        write_text(plugin / ".claude-plugin" / "plugin.json",
                   R"({"name": "secretary-mobile", "version": "1.0.0",)"
                   R"( "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})");
        write_text(plugin / "tools.json", "[]");
        write_text(plugin / "setup.sh", "true\n");
        write_text(plugin / "service.py", read_text(fs::path(CONNECTORS_FIXTURES) / "connector_service.py"));
        // The kind the plugin provides; the plugin manager copies it into the
        // kinds folder before the connector manager reads that folder.
        write_text(plugin / "connectors" / "chat" / "connector.toml",
                   "name = \"mobile-chat\"\nversion = \"1\"\nruntime = \"plugin:secretary-mobile\"\n");
        write_kind(dir.path(), "k-mobile", "plugin:mobile");
        write_kind(dir.path(), "k-ws", "remote_ws");
        plugins = plugins::PluginManager::create(dir.path());
        manager = ConnectorManager::create(dir.path(), {.plugins = std::make_shared<plugins::ManagerSlot>(plugins)});
        put(*manager, channel("chat", "mobile-chat", {"search"}));
    }
    void TearDown() override { plugins->shutdown_all(); }

    pelunox::test::TempDir dir;
    std::shared_ptr<plugins::PluginManager> plugins;
    std::shared_ptr<ConnectorManager> manager;
};

TEST_F(PluginConnector, SendPostsTheChannelRecipientAndText)
{
    ASSERT_TRUE(manager->get_connector("mobile-chat"));
    Channel stored = *manager->channels().lock()->get("chat");
    for (bool with_reply : {false, true}) {
        auto note = block_on(with_reply ? manager->send_reply("chat", " +98 912 ", "salam\n", "m-1", "2024-01-01")
                                        : manager->send("chat", " +98 912 ", "salam\n"));
        ASSERT_TRUE(note) << note.error().message();
        // The service answers with the body it got; the reply data never
        // reaches the plugin.
        Json body = Json::parse(*note);
        std::vector<std::string> keys;
        for (const auto& [key, value] : body.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"channel", "to", "text"}));
        EXPECT_EQ(body["channel"], stored.to_json());
        EXPECT_EQ(body["to"], " +98 912 ");
        EXPECT_EQ(body["text"], "salam\n");
    }
    // "plugin:mobile" and "remote_ws" name the same plugin.
    put(*manager, channel("m", "k-mobile"));
    put(*manager, channel("w", "k-ws"));
    EXPECT_EQ(Json::parse(send(*manager, "m", "a", "b"))["to"], "a");
    EXPECT_EQ(Json::parse(send(*manager, "w", "a", "b"))["text"], "b");
}

TEST_F(PluginConnector, CallRepliesBecomeTexts)
{
    struct Row {
        Json args;  // what the service answers, see the fixture
        std::string outcome;
    };
    const std::string long_text = std::string(100, 'a') + std::string(250, 'b');
    const std::vector<Row> rows = {
        {{{"reply", {{"ok", true}}}}, "null"},
        {{{"reply", {{"ok", true}, {"result", nullptr}}}}, "null"},
        {{{"reply", {{"ok", true}, {"result", "found 2"}}}}, "found 2"},
        {{{"reply", {{"ok", true}, {"result", 7}}}}, "7"},
        {{{"reply", {{"ok", true}, {"result", {{"z", 1}, {"a", {true, "x"}}}}}}}, R"({"z":1,"a":[true,"x"]})"},
        {{{"reply", {{"ok", true}, {"result", "still fine"}}}, {"status", 500}}, "still fine"},
        {{{"reply", {{"ok", "true"}, {"result", "x"}}}}, "error: plugin call failed"},
        {{{"reply", {{"ok", 1}, {"error", "no such contact"}}}}, "error: no such contact"},
        {{{"reply", {{"ok", false}, {"error", ""}}}}, "error: "},
        {{{"reply", {{"ok", false}, {"error", 5}}}}, "error: plugin call failed"},
        {{{"reply", Json::array({1})}}, "error: plugin call failed"},
        {{{"raw", "plain text"}}, "error: plugin 'secretary-mobile' returned non-JSON: plain text"},
        {{{"raw", long_text}}, "error: plugin 'secretary-mobile' returned non-JSON: ..." + long_text.substr(150)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call(*manager, "chat", "search", row.args), row.outcome) << row.args.dump();

    // Arguments of any JSON type go out unchanged, with the interface name.
    for (Json args : {Json::array({"q", 1}), Json("just text")}) {
        Json body = Json::parse(call(*manager, "chat", "search", args));
        EXPECT_EQ(body["interface"], "search");
        EXPECT_EQ(body["args"], args);
        EXPECT_EQ(body["channel"]["id"], "chat");
    }
}

TEST_F(PluginConnector, ErrorsOfThePluginHost)
{
    // A plugin that is not installed, and no plugin manager at all.
    EXPECT_EQ(outcome(block_on(plugin_dispatch(plugins, "nobody", "/connector/send", Json::object()))),
              "error: plugin 'nobody' not found");
    EXPECT_EQ(outcome(block_on(plugin_dispatch(nullptr, "secretary-mobile", "/connector/send", Json::object()))),
              "error: plugin host not initialized");
}

}  // namespace
}  // namespace pelunox::connectors::test
