// The registry: loading plugin folders, alias claims, the persisted state in
// "plugins.json", the plugin list, owner lookups, tokens and seeding.

#include <gtest/gtest.h>

#include "platform/backend_error.hpp"
#include "plugin_fixture.hpp"
#include "plugins/folders.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::plugins::test {
namespace {

// Shipped plugins come from beside the program (or PELUNOX_PLUGINS_DIR),
// never from the folder the manager was started in.
TEST(ShippedPlugins, TheWorkingFolderShipsNone)
{
    // "start" gets an addons folder with something in it, so a lookup relative to the working
    // folder would have a candidate to find.
    pelunox::test::TempDir dir;
    fs::create_directories(dir.path() / "start" / "addons" / "evil");
    fs::create_directories(dir.path() / "named");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path() / "start");
    pelunox::test::ScopedEnv none("PELUNOX_PLUGINS_DIR", std::nullopt);
    // Taken while the working folder is "start" and the variable is out of the way; the inner
    // scope then sets it and expects the named folder in front.
    const auto found = bundled_plugin_dirs();
    {
        pelunox::test::ScopedEnv named("PELUNOX_PLUGINS_DIR", (dir.path() / "named").string());
        EXPECT_EQ(bundled_plugin_dirs().front(), dir.path() / "named");
    }
    // The working folder belongs to the whole process, so it is put back before the temporary
    // directory goes and before other tests run.
    fs::current_path(before);
    for (const auto& d : found)
        EXPECT_NE(fs::weakly_canonical(d), fs::weakly_canonical(dir.path() / "start" / "addons")) << d;
}

TEST(PluginRegistry, LoadsSortsAndClaimsAliases)
{
    PluginHome home;
    // Added in the order zeta, alpha, mid, so the sorted list below cannot come from the order of
    // creation. "/tools/" and "tools" both normalize to "/tools", which makes zeta and alpha
    // rivals for one alias.
    home.add({.name = "zeta", .runtime = "none", .tools = R"([{"name": "shared"}, {"name": "z_only"}])",
              .alias = "/tools/"});
    home.add({.name = "alpha", .runtime = "none", .tools = R"([{"name": "shared", "sensitive": true}])",
              .alias = "tools"});
    home.add({.name = "mid", .runtime = "none", .tools = R"([{"name": "x"}, {"oops": 1}])", .alias = "Tools"});
    // A folder without a manifest must not show up in the list.
    write_text(home.plugins() / "junk" / "readme.txt", "not a plugin");
    auto mgr = home.open();

    std::vector<std::string> names;
    for (const auto& e : mgr->list())
        names.push_back(e->manifest.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
    // The first by name keeps a contested alias; letter case makes another.
    EXPECT_EQ(mgr->get("alpha")->manifest.api_alias, "/tools");
    // "/Tools" does not collide with "/tools", so mid keeps its alias, while zeta comes after
    // alpha and ends up with an empty one.
    EXPECT_EQ(mgr->get("mid")->manifest.api_alias, "/Tools");
    EXPECT_EQ(mgr->get("zeta")->manifest.api_alias, "");
    // One bad entry loses the whole tools.json.
    EXPECT_TRUE(mgr->get("mid")->tools.empty());

    // Both alpha and zeta declare "shared". The owner is alpha, the first by name, and the
    // definition returned is alpha's own, as its `sensitive` flag shows.
    auto owner = mgr->tool_owner("shared");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->first->manifest.name, "alpha");
    EXPECT_TRUE(owner->second.sensitive);
    EXPECT_FALSE(mgr->tool_owner("SHARED"));
    // Three are alpha's "shared" and zeta's "shared" and "z_only": a name declared twice is
    // counted for each plugin, and mid adds none.
    EXPECT_EQ(mgr->agent_tool_defs().size(), 3u);
    EXPECT_FALSE(mgr->get("Alpha"));
}

TEST(PluginRegistry, ABadNodeKindIsReportedAndTheOthersStay)
{
    PluginHome home;
    home.add({.name = "flow", .runtime = "none"});
    // The second entry lacks "routes". Unlike a bad entry in tools.json, it costs just itself:
    // "flow.fetch" is still loaded.
    write_text(home.plugins() / "flow" / "nodes.json",
               R"([{"kind": "flow.fetch", "routes": ["done"]}, {"kind": "flow.send"}])");
    // Loading happens inside `open`, so the capture has to start before it.
    testing::internal::CaptureStderr();
    auto mgr = home.open();
    std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(mgr->get("flow"));
    ASSERT_EQ(mgr->get("flow")->nodes.size(), 1u);
    EXPECT_EQ(mgr->node_owner("flow.fetch"), mgr->get("flow"));
    EXPECT_FALSE(mgr->node_owner("flow.send"));
    EXPECT_EQ(mgr->list_json()["plugins"][0]["nodes"], Json::array({"flow.fetch"}));
    // Entries are counted from 1 in the message. The same text is expected twice: on stderr with a
    // line break after it, and in the last backend error with advice on how to fix it.
    const std::string problem = "entry 2 (kind \"flow.send\"): \"routes\" is missing (the list of the kind's route "
                                "names, also accepted as \"outputs\"); that entry is skipped";
    EXPECT_NE(err.find("[plugins] 'flow': nodes.json " + problem + "\n"), std::string::npos) << err;
    EXPECT_EQ(platform::last_backend_error(),
              "Plugin 'flow': nodes.json " + problem + ". Fix the plugin's nodes.json and reinstall it.");
}

TEST(PluginRegistry, PersistedStateAndPluginList)
{
    PluginHome home;
    home.add({.name = "a", .runtime = "node"});
    home.add({.name = "b", .runtime = "none", .tools = R"([{"name": "t1"}])"});
    // Written before `open`, which reads it. "gone" has a record but no folder, so it must not
    // become a plugin: the list below holds two.
    write_text(home.data() / "data" / "plugins.json",
               R"({"a": {"port": 4321, "pid": null, "setup_done": true, "enabled": false, "last_error": "x"},
                   "b": {}, "gone": {"port": 1}})");
    auto mgr = home.open();
    PersistedState a = mgr->get("a")->state_copy();
    EXPECT_EQ(a.port, 4321);
    EXPECT_TRUE(a.setup_done);
    EXPECT_FALSE(a.enabled);
    EXPECT_TRUE(mgr->get("b")->state_copy().enabled);  // an empty record takes the defaults

    // Disabled plugins keep their tools in agent_tool_defs; a turn offers
    // the enabled ones only.
    ASSERT_TRUE(mgr->set_enabled("a", true));
    ASSERT_TRUE(mgr->set_enabled("b", false));
    // The one definition is b's "t1", which counts although b is disabled; a has an empty
    // tools.json. The enabled list is therefore empty.
    EXPECT_EQ(mgr->agent_tool_defs().size(), 1u);
    EXPECT_TRUE(mgr->enabled_tool_defs().empty());
    EXPECT_EQ(mgr->set_enabled("nope", true).error().message(), "plugin 'nope' not found");

    // Read while the manager is still open: `set_enabled` must have saved by itself, without a
    // shutdown. The port and the last error from the old file survive the change.
    Json saved = parse_json(read_text(home.data() / "data" / "plugins.json")).value();
    EXPECT_EQ(to_compact_json(saved["a"]),
              R"({"port":4321,"pid":null,"setup_done":true,"enabled":true,"last_error":"x"})");
    EXPECT_FALSE(saved["b"]["enabled"].get<bool>());

    Json list = mgr->list_json();
    ASSERT_EQ(list["plugins"].size(), 2u);
    const Json& b = list["plugins"][1];
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.items())
        keys.push_back(k);
    // Compared as a sequence, so the order of the keys is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "version", "description", "icon", "runtime",
                                              "components", "api_alias", "ui", "tools", "nodes", "connectors",
                                              "status"}));
    EXPECT_EQ(to_compact_json(b["tools"]), R"(["t1"])");
    EXPECT_EQ(to_compact_json(list["plugins"][0]["status"]),
              R"({"enabled":true,"setup_done":true,"running":false,"port":4321,"last_error":"x"})");

    // A damaged file gives every plugin the defaults.
    mgr.reset();
    // Closing saves the state, so the damaged text has to be written afterwards or it would be
    // overwritten. Port 0 instead of 4321 then shows that nothing of the old record was used.
    home.close();
    write_text(home.data() / "data" / "plugins.json", "{not json");
    mgr = home.open();
    EXPECT_EQ(mgr->get("a")->state_copy().port, 0);
    EXPECT_TRUE(mgr->get("a")->state_copy().enabled);
}

TEST(PluginRegistry, FolderRemovedByHandStaysUntilUninstalled)
{
    PluginHome home;
    home.add({.name = "a", .runtime = "none"});
    auto mgr = home.open();
    fs::remove_all(home.plugins() / "a");
    // A reload keeps the entry although its folder is gone. Uninstalling must still work without
    // the folder and also remove the saved record; a second call finds no plugin.
    mgr->reload();
    EXPECT_TRUE(mgr->get("a"));
    EXPECT_TRUE(mgr->uninstall("a"));
    EXPECT_FALSE(mgr->get("a"));
    EXPECT_FALSE(parse_json(read_text(mgr->state_file())).value().contains("a"));
    EXPECT_EQ(mgr->uninstall("a").error().message(), "plugin 'a' not found");
}

TEST(PluginRegistry, DuplicatedNameTakesTheLaterFolderAndItsState)
{
    PluginHome home;
    // The later folder is written first, so the winner follows the folder names and not the time
    // of creation. Both manifests say "dup", so `manifest.dir` tells which one was loaded.
    write_plugin(home.plugins() / "b-second", {.name = "dup", .runtime = "none", .version = "2"});
    write_plugin(home.plugins() / "a-first", {.name = "dup", .runtime = "none", .version = "1"});
    auto mgr = home.open();
    EXPECT_EQ(mgr->list().size(), 1u);
    EXPECT_EQ(mgr->get("dup")->manifest.dir, home.plugins() / "b-second");
    mgr->get("dup")->update_state([](PersistedState& s) { s.port = 7; });
    mgr->reload();  // the new entry inherits the run state of the old one
    EXPECT_EQ(mgr->get("dup")->state_copy().port, 7);
}

TEST(PluginRegistry, RuntimeOwnersAndTokens)
{
    PluginHome home;
    home.add({.name = "secretary-mobile", .runtime = "none"});
    home.add({.name = "tg", .runtime = "none"});
    auto mgr = home.open();
    // Two ids lead to "secretary-mobile", one of them without the "plugin:" prefix. A bare plugin
    // name such as "tg" is no runtime id, and neither is the prefix with nothing after it. A null
    // name means no owner, shown as "-".
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:mobile", "secretary-mobile"}, {"remote_ws", "secretary-mobile"}, {"plugin:tg", "tg"},
        {"plugin:", nullptr}, {"plugin", nullptr}, {"tg", nullptr},
    };
    for (const auto& [id, name] : cases) {
        auto e = mgr->runtime_owner(id);
        EXPECT_EQ(e ? e->manifest.name : std::string("-"), name ? name : "-") << id;
    }

    // A never-started plugin has an empty token: the empty token matches nothing.
    EXPECT_FALSE(mgr->entry_for_token(""));
    mgr->get("tg")->set_token("abc");
    EXPECT_EQ(mgr->entry_for_token("abc"), mgr->get("tg"));
    // "abd" differs in the last character and "ab" is a mere prefix: a token has to match in full.
    EXPECT_FALSE(mgr->entry_for_token("abd"));
    EXPECT_FALSE(mgr->entry_for_token("ab"));
}

TEST(PluginRegistry, SeedsShippedPluginsByVersionAndConnectors)
{
    PluginHome home;
    pelunox::test::TempDir shipped;
    // Versions compare by their numeric parts: 1.10 is newer than the installed 1.9, though as
    // text it would sort before it. The same holds for the connector "feed", 1.10 against 1.2.
    write_plugin(shipped.path() / "news", {.name = "news", .runtime = "none", .version = "1.10"});
    // Shipped inside the folder, yet expected to be missing from the installed copy.
    write_text(shipped.path() / "news" / "plugin.toml", "legacy");
    write_plugin(shipped.path() / "old", {.name = "old", .runtime = "none", .version = "1.0"});
    write_plugin(shipped.path() / "secretary-mobile", {.name = "secretary-mobile", .runtime = "none"});
    // The installed "old" is newer: it stays. "mobile" is the renamed legacy plugin.
    write_plugin(home.plugins() / "old", {.name = "old", .runtime = "none", .version = "2.0"});
    write_plugin(home.plugins() / "news", {.name = "news", .runtime = "none", .version = "1.9"});
    write_plugin(home.plugins() / "mobile", {.name = "mobile", .runtime = "none"});
    // Connector kinds: a newer one, an unsafe name, an installed newer one.
    write_text(shipped.path() / "news" / "connectors" / "c1" / "connector.toml", "name = \"feed\"\nversion = \"1.10\"\n");
    // Connectors are installed under their declared name, not their source folder. From
    // config/ai/connectors this name would climb two levels and land in config/escape, so the kind
    // must be refused.
    write_text(shipped.path() / "news" / "connectors" / "c2" / "connector.toml", "name = \"../../escape\"\n");
    write_text(shipped.path() / "news" / "connectors" / "c3" / "connector.toml", "name = \"kept\"\nversion = \"1\"\n");
    write_text(home.data() / "config" / "ai" / "connectors" / "feed" / "connector.toml", "name = \"feed\"\nversion = \"1.2\"\n");
    write_text(home.data() / "config" / "ai" / "connectors" / "kept" / "connector.toml", "name = \"kept\"\nversion = \"2\"\n");

    // Seeding happens in `open`, so the variable has to point at the shipped folder first.
    pelunox::test::ScopedEnv env("PELUNOX_PLUGINS_DIR", shipped.path().string());
    auto mgr = home.open();
    EXPECT_EQ(mgr->get("news")->manifest.version, "1.10");
    EXPECT_FALSE(fs::exists(home.plugins() / "news" / "plugin.toml"));
    EXPECT_EQ(mgr->get("old")->manifest.version, "2.0");
    // The old folder goes once "secretary-mobile" has been seeded from the shipped set.
    EXPECT_FALSE(fs::exists(home.plugins() / "mobile"));
    EXPECT_TRUE(mgr->get("secretary-mobile"));

    const fs::path connectors = home.data() / "config" / "ai" / "connectors";
    EXPECT_NE(read_text(connectors / "feed" / "connector.toml").find("1.10"), std::string::npos);
    EXPECT_NE(read_text(connectors / "kept" / "connector.toml").find("\"2\""), std::string::npos);
    EXPECT_FALSE(fs::exists(home.data() / "config" / "escape"));
    EXPECT_FALSE(fs::exists(home.data() / "escape"));
    EXPECT_EQ(mgr->connector_owner("feed"), mgr->get("news"));
}

TEST(PluginRegistry, LegacyFolderHoldingAnotherPluginStays)
{
    PluginHome home;
    // The folder has the legacy name but its manifest names a different plugin. It must stay even
    // with "secretary-mobile" installed beside it, so the cleanup may not go by the folder name
    // alone.
    write_plugin(home.plugins() / "mobile", {.name = "something-else", .runtime = "none"});
    write_plugin(home.plugins() / "secretary-mobile", {.name = "secretary-mobile", .runtime = "none"});
    auto mgr = home.open();
    EXPECT_TRUE(fs::exists(home.plugins() / "mobile"));
}

}  // namespace
}  // namespace pelunox::plugins::test
