#include <gtest/gtest.h>

#include <string>

#include "connectors/capabilities.hpp"
#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "plugins/connectors.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

using pelunox::test::TempDir;
using pelunox::test::write_text;

// Every key of a channel read from {"id": "a"}, in declaration order.
constexpr std::string_view only_id_written =
    R"({"id":"a","workspace":"","connector":"","title":"","enabled":true,"config":null,"allow_from":[],"state":null,)"
    R"("routing":{"mode":"","default_staff":"","peers":{},"workflow":"","group":""},)"
    R"("capabilities":{"inputs":[],"interfaces":[],"outputs":[]},)"
    R"("connection":{"mode":"direct","bridge_url":"","entry":"","transport":"http","local_url":"","secret_token":""},)"
    R"("ignore":[],"builtin":false})";

TEST(ChannelRecord, MissingMembersTakeTheirDefaultsAndAllKeysAreWritten)
{
    auto c = Channel::from_json_text(R"({"id": "a"})");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_TRUE(c->enabled);
    EXPECT_TRUE(c->config.is_null());
    EXPECT_EQ(to_compact_json(c->to_json()), only_id_written);

    // Inside a given connection object a missing key is empty text, not the
    // default record's "direct" / "http".
    auto empty_conn = Channel::from_json_text(R"({"id": "a", "connection": {}})");
    ASSERT_TRUE(empty_conn);
    EXPECT_EQ(empty_conn->connection.mode, "");
    EXPECT_EQ(empty_conn->connection.transport, "");
}

TEST(ChannelRecord, FreeValuesUnknownMembersAndPositionalForms)
{
    auto c = Channel::from_json_text(R"({"id": "a", "extra": {"x": 1}, "config": {"z": 1, "a": [2], "m": null},
        "state": [1, "two"], "routing": ["staff", "s1", {"p": "s2"}, "", "", "ignored?"]})");
    // Routing has five fields: a sixth positional value refuses the record.
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with("invalid length 6, expected struct ChannelRouting with 5 elements"))
        << c.error().message;
    EXPECT_EQ(c.error().location, "routing");

    c = Channel::from_json_text(R"({"id": "a", "extra": {"x": 1}, "config": {"z": 1, "a": [2], "m": null},
        "state": [1, "two"], "routing": ["staff", "s1", {"p": "s2"}],
        "connection": {"mode": "bridge", "unknown": true}, "ignore": [["p1", "Shop"]]})");
    ASSERT_TRUE(c) << c.error().to_string();
    Json back = c->to_json();
    EXPECT_FALSE(back.contains("extra"));
    EXPECT_EQ(to_compact_json(back["config"]), R"({"z":1,"a":[2],"m":null})");
    EXPECT_EQ(to_compact_json(back["state"]), R"([1,"two"])");
    EXPECT_EQ(to_compact_json(back["routing"]),
              R"({"mode":"staff","default_staff":"s1","peers":{"p":"s2"},"workflow":"","group":""})");
    EXPECT_EQ(to_compact_json(back["connection"]),
              R"({"mode":"bridge","bridge_url":"","entry":"","transport":"","local_url":"","secret_token":""})");
    EXPECT_EQ(to_compact_json(back["ignore"]), R"([{"peer":"p1","title":"Shop","at":"","aliases":[]}])");

    auto positional = Channel::from_json_text(R"(["b", "ws1", "generic-webhook", "Hook", false])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->workspace, "ws1");
    EXPECT_FALSE(positional->enabled);
    EXPECT_EQ(positional->connection.mode, "direct");
}

TEST(ChannelRecord, ReadingErrors)
{
    struct Case {
        const char* text;
        const char* location;
        const char* message;  // the start of the message (line and column follow)
    };
    const Case cases[] = {
        {R"({"title": "x"})", "", "missing field `id`"},
        {R"({"id": "a", "title": "x", "title": "y"})", "", "duplicate field `title`"},
        {R"({"id": "a", "enabled": null})", "enabled", "invalid type: null, expected a boolean"},
        {R"({"id": "a", "allow_from": ["x", 1]})", "allow_from[1]", "invalid type: integer `1`, expected a string"},
        {R"({"id": "a", "routing": {"peers": {"p": 1}}})", "routing.peers.p", "invalid type: integer `1`"},
        {R"({"id": "a", "routing": {"mode": "a", "mode": "b"}})", "routing", "duplicate field `mode`"},
        {R"({"id": "a", "routing": "staff"})", "routing", "invalid type: string \"staff\", expected struct ChannelRouting"},
        {R"({"id": "a", "connection": 1})", "connection", "invalid type: integer `1`, expected struct ChannelConnection"},
        {R"("a")", "", "invalid type: string \"a\", expected struct Channel"},
        {"[]", "", "invalid length 0, expected struct Channel with 13 elements"},
        {R"(["a","","","",true,null,[],null,{},{},{},[],false,"x"])", "",
         "invalid length 14, expected struct Channel with 13 elements"},
        {R"({"id": "a", "ignore": [{"title": "t"}]})", "ignore[0]", "missing field `peer`"},
        {R"({"id": "a", "ignore": [[]]})", "ignore[0]", "invalid length 0, expected struct IgnoredPeer with 4 elements"},
        {R"({"id": "a", "capabilities": {"inputs": [{"title": "t"}]}})", "capabilities.inputs[0]", "missing field `id`"},
        {R"({"id": "a", "capabilities": {"outputs": [[]]}})", "capabilities.outputs[0]",
         "invalid length 0, expected struct Capability with 4 elements"},
        {R"({"id": "a", "capabilities": {"inputs": [true]}})", "capabilities.inputs[0]",
         "invalid type: boolean `true`, expected struct Capability"},
        {R"({"id": "a", "capabilities": []})", "", ""},  // the positional form of three empty lists
        {R"({"id": "a", "capabilities": {"interfaces": [{"name": "x"}, {"title": "y"}]}})",
         "capabilities.interfaces[1]", "missing field `name`"},
        // A wrong type is met before the missing name.
        {R"({"id": "a", "capabilities": {"interfaces": [{"title": 1}]}})", "capabilities.interfaces[0].title",
         "invalid type: integer `1`, expected a string"},
        {R"({"id": "a", "capabilities": {"interfaces": [{"Name": "x"}]}})", "capabilities.interfaces[0]",
         "missing field `name`"},
        {R"({"id": "a", "capabilities": {"interfaces": [{"name": "x", "name": "x"}]}})", "capabilities.interfaces[0]",
         "duplicate field `name`"},
        {R"({"id": "a", "capabilities": {"interfaces": [{"name": null}]}})", "capabilities.interfaces[0].name",
         "invalid type: null, expected a string"},
        {R"({"id": "a", "capabilities": {"interfaces": [[]]}})", "capabilities.interfaces[0]",
         "invalid length 0, expected struct InterfaceDef with 4 elements"},
        {R"({"id": "a", "capabilities": {"interfaces": [["x", "", "", [], "fifth"]]}})", "capabilities.interfaces[0]",
         "invalid length 5, expected struct InterfaceDef with 4 elements"},
        {R"({"id": "a", "capabilities": {"interfaces": [{"name": "x", "args": [{"name": "r", "required": "true"}]}]}})",
         "capabilities.interfaces[0].args[0].required", "invalid type: string \"true\", expected a boolean"},
        {R"({"id": "a", "capabilities": {"interfaces": [{"name": "x", "args": [[]]}]}})",
         "capabilities.interfaces[0].args[0]", "invalid length 0, expected struct InterfaceArg with 5 elements"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto c = Channel::from_json_text(k.text);
        if (std::string_view(k.message).empty()) {
            EXPECT_TRUE(c) << c.error().to_string();
            continue;
        }
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().location, k.location);
        EXPECT_TRUE(c.error().message.starts_with(k.message)) << c.error().message;
        EXPECT_NE(c.error().message.find(" at line 1 column "), std::string::npos) << c.error().message;
    }
}

TEST(ChannelRecord, ParsedValuesReadByTheSameRulesWithoutTextPositions)
{
    auto c = Channel::from_value(Json{{"id", "a"}, {"enabled", 1}});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "enabled: invalid type: integer `1`, expected a boolean");

    auto ok = Channel::from_value(Json{{"id", "a"}, {"capabilities", {{"outputs", {{{"id", "m"}, {"interface", nullptr}}}}}}});
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(to_compact_json(ok->to_json()["capabilities"]["outputs"]),
              R"([{"id":"m","title":"","description":"","interface":null}])");
}

TEST(ChannelRecord, IdOrderIsByteOrderAndStable)
{
    std::vector<Channel> list;
    for (const char* id : {"b", "B", "a", "ab", "b10", "b2", "Tg"})
        list.push_back(Channel{.id = id});
    list.push_back(Channel{.id = "a", .title = "second a"});
    sort_channels(list);
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "Tg", "a", "a", "ab", "b", "b10", "b2"}));
    EXPECT_EQ(list[3].title, "second a");
}

TEST(Attachments, ReadWithDefaultsAndNameTheirRecord)
{
    auto a = json::read_json_record<AttachmentMeta>(R"({"filename": "a.pdf", "size": 12})");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (AttachmentMeta{"a.pdf", "", 12}));
    auto bad = json::read_json_record<AttachmentMeta>("5");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("invalid type: integer `5`, expected struct AttachmentMeta"));
}

TEST(InterfaceArgs, FromSpecNamesTheTitleAndTypesAsString)
{
    EXPECT_EQ(InterfaceArg::from_spec("recipient", "who", true), (InterfaceArg{"recipient", "recipient", "string", "who", true}));
}

// The capabilities table of a connector.toml, read through the plugin
// manager's file reader as the default capabilities do.
class TomlCapabilities : public ::testing::Test {
protected:
    tl::expected<ChannelCapabilities, json::ReadError> read(const std::string& toml)
    {
        write_text(dir.path() / "connector.toml", "name = \"k\"\n" + toml);
        plugins::ConnectorConfig c;
        c.dir = dir.path();
        auto table = plugins::connector_capabilities(c);
        if (!table)
            return tl::unexpected(json::ReadError{"", "no table"});
        return capabilities_from_toml(*table);
    }
    TempDir dir;
};

TEST_F(TomlCapabilities, TablesInlineArraysAndPositionalExtras)
{
    auto caps = read(R"(
[[capabilities.inputs]]
id = "message.received"
[[capabilities.interfaces]]
name = "send"
note = "skipped"
[[capabilities.interfaces.args]]
name = "to"
required = true
colour = "skipped too"
[[capabilities.outputs]]
id = "message.send"
interface = "send"
)");
    ASSERT_TRUE(caps) << caps.error().to_string();
    EXPECT_EQ(to_compact_json(json::write_record(*caps)),
              R"({"inputs":[{"id":"message.received","title":"","description":"","interface":null}],)"
              R"("interfaces":[{"name":"send","title":"","description":"","args":[{"name":"to","title":"","type":"","description":"","required":true}]}],)"
              R"("outputs":[{"id":"message.send","title":"","description":"","interface":"send"}]})");

    // Positional interfaces and arguments may carry extra values in TOML.
    caps = read("capabilities = { interfaces = [[\"ping\", \"Ping\", \"d\", [[\"n\", \"N\", \"int\", \"\", false, 9]], 5]] }\n");
    ASSERT_TRUE(caps) << caps.error().to_string();
    ASSERT_EQ(caps->interfaces.size(), 1u);
    EXPECT_EQ(caps->interfaces[0].args.at(0).type, "int");

    caps = read("[capabilities]\n");
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, ChannelCapabilities{});

    caps = read("[[capabilities.interfaces]]\ntitle = \"no name\"\n");
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().message, "missing field `name`");
}

}  // namespace
}  // namespace pelunox::connectors
