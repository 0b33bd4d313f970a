// The text rules and strict readers of plugin declarations, as tables.

#include <gtest/gtest.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "plugins/connectors.hpp"
#include "plugins/dispatch.hpp"
#include "plugins/folders.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/names.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::plugins {
namespace {

using pelunox::test::TempDir;
using pelunox::test::write_text;

TEST(PluginRules, VersionGt)
{
    struct Case {
        const char* a;
        const char* b;
        bool gt;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},   {"1.2.0", "1.2", true}, {"1.2", "1.2.0", false}, {"2", "10", false},
        {"1.0", "1.0", false},   {"1", "", true},        {"", "", false},         {"+3", "2", true},
        {"1.x.3", "1.3", false}, {"1.3", "1.x.3", false}, {"1.2-beta", "1.2", false}, {"1.-1", "1", false},
        {"beta", "", false},     {"18446744073709551616", "1", false},  // overflow drops the part
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_gt(c.a, c.b), c.gt) << c.a << " > " << c.b;
}

TEST(PluginRules, AliasesNormaliseAndConflict)
{
    const std::pair<const char*, const char*> norm[] = {
        {"", ""},
        {"   ", ""},
        {"shop", "/shop"},
        {"/shop//", "/shop"},
        {"///", "/"},
        {"  shop/ ", "/shop"},
        {"a/b//", "/a/b"},
        {"Shop", "/Shop"},
        {" shop/ /", "/shop"},
        {"/shop / / ", "/shop"},
        {"/ /", "/"},
    };
    for (const auto& [in, out] : norm) {
        EXPECT_EQ(normalize_alias(in), out) << "'" << in << "'";
        EXPECT_EQ(normalize_alias(normalize_alias(in)), out) << "'" << in << "'";
    }

    EXPECT_TRUE(aliases_conflict("shop", "/shop/"));
    EXPECT_TRUE(aliases_conflict("tools", "/tools/"));
    EXPECT_TRUE(aliases_conflict(" shop/ /", "/shop"));
    EXPECT_FALSE(aliases_conflict("", ""));
    EXPECT_FALSE(aliases_conflict("  ", ""));
    EXPECT_FALSE(aliases_conflict("Shop", "shop"));
}

TEST(PluginRules, SafeNames)
{
    const std::pair<std::string, bool> cases[] = {
        {"weather", true},           {"a-b_C9", true},   {"", false},          {std::string(63, 'a'), true},
        {std::string(64, 'a'), false}, {"a.b", false},  {"a b", false},       {"caf\xC3\xA9", false},
        {"../x", false},             {"a/b", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(is_safe_name(name), ok) << name.size() << " bytes: " << name;
}

TEST(PluginRules, TailTokenAndEncoding)
{
    EXPECT_EQ(tail("abcdef", 4), "...cdef");
    EXPECT_EQ(tail("abcdef", 6), "abcdef");
    // "é" is two bytes: a cut inside it moves to the next character.
    EXPECT_EQ(tail("a\xC3\xA9z", 2), "...z");

    std::string t = gen_token();
    EXPECT_EQ(t.size(), 48u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, gen_token());

    EXPECT_EQ(percent_encode("a b"), "a%20b");
    EXPECT_EQ(percent_encode("x/y~z.-_"), "x%2Fy~z.-_");
    EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

TEST(PluginRules, ArchiveNamesAndDownloadUrls)
{
    const std::pair<const char*, bool> names[] = {
        {"p/.claude-plugin/plugin.json", true}, {"p/", true},      {"../evil", false}, {"p/../../evil", false},
        {"/etc/passwd", false},                 {"a/..", false},   {"C:\\x", false},   {"..\\evil", false},
        {"p/..x/y", true},
    };
    for (const auto& [name, ok] : names)
        EXPECT_EQ(archive_name_safe(name), ok) << name;

    const std::pair<const char*, bool> urls[] = {
        {"https://example.org/p.zip", true},
        {"http://127.0.0.1:8000/p.zip", true},
        {"http://localhost/p.tgz", true},
        {"http://[::1]:9/p.zip", true},
        {"http://example.org/p.zip", false},
        {"http://127.0.0.1.evil.org/p.zip", false},
        {"http://127.0.0.1@evil.org/p.zip", false},
        {"ftp://127.0.0.1/p.zip", false},
        // Judged on the host connected to: a backslash ends the authority.
        {"http://evil.org\\@127.0.0.1/p.zip", false},
        {"http://127.0.0.1:8000\\@evil.org/p.zip", true},
        {"http://user@127.0.0.1/p.zip", false},
    };
    for (const auto& [url, ok] : urls)
        EXPECT_EQ(download_url_allowed(url), ok) << url;
}

TEST(PluginManifestReader, StrictTable)
{
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"minimal", R"({"name": "p"})", true},
        {"duplicate key", R"({"name": "p", "name": "q"})", false},
        {"duplicate inside pelunox", R"({"name": "p", "pelunox": {"title": "a", "title": "b"}})", false},
        {"both alias spellings", R"({"name": "p", "pelunox": {"api_alias": "a", "apiAlias": "b"}})", false},
        {"camel alias alone", R"({"name": "p", "pelunox": {"apiAlias": "a"}})", true},
        {"both label spellings", R"({"name": "p", "pelunox": {"ui": {"label_key": "a", "labelKey": "b"}}})", false},
        {"version as number", R"({"name": "p", "version": 1})", false},
        {"null description", R"({"name": "p", "description": null})", false},
        {"null pelunox", R"({"name": "p", "pelunox": null})", false},
        {"null ui", R"({"name": "p", "pelunox": {"ui": null}})", true},
        {"runtime as text", R"({"name": "p", "pelunox": {"runtime": "node"}})", false},
        {"trailing text", R"({"name": "p"} x)", false},
        {"trailing white space", "{\"name\": \"p\"}\n\t ", true},
        {"invalid UTF-8", "{\"name\": \"p\xff\"}", false},
        {"blank name", R"({"name": "  "})", false},
        {"missing name", R"({"version": "1"})", false},
        {"not an object", R"(["p"])", false},
        {"unknown keys ignored", R"({"name": "p", "extra": [1, {"x": null}]})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_plugin_manifest(c.text).has_value(), c.reads) << c.what;
}

TEST(PluginManifestReader, FieldsAndDefaults)
{
    auto bare = parse_plugin_manifest(R"({"name": " p "})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, " p ");
    EXPECT_EQ(bare->title, " p ");
    EXPECT_EQ(bare->runtime.type, "none");
    EXPECT_EQ(bare->api_alias, "");
    EXPECT_FALSE(bare->ui);

    auto full = parse_plugin_manifest(R"({"name": "p", "version": "2.1", "pelunox": {"title": " T ",
        "runtime": {"type": "deno", "entry": "main.ts"}, "apiAlias": "shop/",
        "ui": {"route": "/r", "labelKey": "k", "page": "x.html"}}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, " T ");
    EXPECT_EQ(full->runtime.type, "deno");  // judged when it starts
    EXPECT_EQ(full->api_alias, "shop/");    // normalised by the registry
    ASSERT_TRUE(full->ui);
    EXPECT_EQ(to_compact_json(ui_to_json(*full->ui)),
              R"({"route":"/r","label_key":"k","label":"","icon":"","after":"","page":"x.html"})");
}

TEST(PluginManifestReader, ToolAndNodeListsAreAllOrNothing)
{
    auto tools = parse_tool_defs(R"([{"name": "a", "sensitive": true, "parameters": {"type": "object"}},
                                     {"name": "b"}])");
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_TRUE((*tools)[0].sensitive);
    EXPECT_TRUE((*tools)[1].parameters.is_null());

    EXPECT_FALSE(parse_tool_defs(R"([{"name": "a"}, {"description": "no name"}])"));
    EXPECT_FALSE(parse_tool_defs(R"([{"name": "a", "sensitive": "yes"}])"));
    EXPECT_FALSE(parse_tool_defs(R"({"name": "a"})"));

    EXPECT_TRUE(parse_node_defs(R"([{"kind": "k", "outputs": ["ok"]}])"));
    EXPECT_TRUE(parse_node_defs(R"([{"kind": "k", "routes": []}])"));
    EXPECT_FALSE(parse_node_defs(R"([{"kind": "k"}])"));
    EXPECT_FALSE(parse_node_defs(R"([{"kind": "k", "routes": ["a"], "outputs": ["b"]}])"));
    EXPECT_FALSE(parse_node_defs(R"([{"kind": "k", "routes": [1]}])"));
}

TEST(PluginManifestReader, NodeListKeepsTheEntriesThatReadAndNamesTheOthers)
{
    auto list = parse_node_list(R"([{"kind": "ok.first", "routes": ["done"]},
                                    {"kind": "no.routes", "title": "T"},
                                    {"kind": "ok.outputs", "outputs": ["yes", "no"]},
                                    {"title": "no kind", "routes": []},
                                    {"kind": "both", "routes": ["a"], "outputs": ["b"]},
                                    {"kind": "bad.route", "routes": ["a", 1]},
                                    {"kind": "flat", "routes": "done"},
                                    {"kind": 7, "routes": []},
                                    "just text"])");
    std::vector<std::string> kinds;
    for (const auto& n : list.nodes)
        kinds.push_back(n.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"ok.first", "ok.outputs"}));
    EXPECT_EQ(list.nodes[1].routes, (std::vector<std::string>{"yes", "no"}));
    const std::vector<std::string> want = {
        "entry 2 (kind \"no.routes\"): \"routes\" is missing (the list of the kind's route names, also accepted "
        "as \"outputs\"); that entry is skipped",
        "entry 4: \"kind\" is missing; that entry is skipped",
        "entry 5 (kind \"both\"): \"routes\" and \"outputs\" are both given; that entry is skipped",
        "entry 6 (kind \"bad.route\"): \"routes\" holds something other than route names; that entry is skipped",
        "entry 7 (kind \"flat\"): \"routes\" is not a list of route names; that entry is skipped",
        "entry 8: \"kind\" is not a string; that entry is skipped",
        "entry 9: it is not an object; that entry is skipped",
    };
    EXPECT_EQ(list.problems, want);

    // A file that is no list loses everything, and says so once.
    for (const char* text : {R"({"kind": "k", "routes": []})", "[", R"([{"kind": "k", "kind": "j", "routes": []}])"}) {
        auto whole = parse_node_list(text);
        EXPECT_TRUE(whole.nodes.empty()) << text;
        EXPECT_EQ(whole.problems.size(), 1u) << text;
    }
    EXPECT_TRUE(parse_node_list("[]").problems.empty());
    TempDir t;
    auto none = read_node_list(t.path());
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_TRUE(none.problems.empty());
}

TEST(PluginFolders, ManifestSearchOrderAndDepth)
{
    TempDir t;
    const fs::path& d = t.path();
    write_text(d / "both" / ".codex-plugin" / "plugin.json", "{}");
    write_text(d / "both" / ".claude-plugin" / "plugin.json", "{}");
    EXPECT_EQ(find_plugin_manifest(d / "both"), d / "both" / ".claude-plugin" / "plugin.json");

    fs::create_directories(d / "skip" / ".claude-plugin");
    write_text(d / "skip" / ".zcode-plugin" / "plugin.json", "{}");
    EXPECT_EQ(find_plugin_manifest(d / "skip"), d / "skip" / ".zcode-plugin" / "plugin.json");

    write_text(d / "down" / "inner" / ".claude-plugin" / "plugin.json", "{}");
    EXPECT_EQ(find_plugin_manifest(d / "down"), d / "down" / "inner" / ".claude-plugin" / "plugin.json");
    write_text(d / "deep" / "a" / "b" / ".claude-plugin" / "plugin.json", "{}");
    EXPECT_FALSE(find_plugin_manifest(d / "deep"));
    EXPECT_FALSE(find_plugin_manifest(d / "missing"));
}

TEST(PluginFolders, ContentComponents)
{
    TempDir t;
    const fs::path& p = t.path();
    write_text(p / "skills" / "a" / "SKILL.md", "");
    write_text(p / "skills" / "b" / "SKILL.md", "");
    write_text(p / "SKILL.md", "");
    write_text(p / "commands" / "x.md", "");
    write_text(p / "commands" / "grp" / "one.md", "");
    write_text(p / "commands" / "grp" / "two.md", "");
    write_text(p / "commands" / "grp" / "deeper" / "three.md", "");
    write_text(p / "commands" / "LOUD.MD", "");
    write_text(p / "agents" / "y" / "notes.txt", "");
    write_text(p / "agents" / "y.md", "");
    fs::create_directories(p / "hooks");
    EXPECT_EQ(to_compact_json(content_components(p)),
              R"({"skills":3,"commands":3,"agents":2,"hooks":1,"mcp":0})");
}

TEST(PluginFolders, ConnectorDeclarations)
{
    TempDir t;
    write_text(t.path() / "good" / "connector.toml",
               "name = \"tg\"\nversion = \"1.2\"\n[capabilities]\ninputs = [\"text\"]\noutputs = [\"text\", \"image\"]\n");
    write_text(t.path() / "bare" / "connector.toml", "name = \"bare\"\n");
    write_text(t.path() / "numver" / "connector.toml", "name = \"n\"\nversion = 3\n");
    write_text(t.path() / "broken" / "connector.toml", "name = \n");

    auto good = load_connector_config(t.path() / "good" / "connector.toml");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->version, "1.2");
    EXPECT_EQ(to_compact_json(*connector_capabilities(*good)), R"({"inputs":["text"],"outputs":["text","image"]})");
    EXPECT_FALSE(connector_capabilities(*load_connector_config(t.path() / "bare" / "connector.toml")));
    EXPECT_FALSE(load_connector_config(t.path() / "broken" / "connector.toml"));

    EXPECT_EQ(read_connector_version(t.path() / "bare" / "connector.toml"), "");
    EXPECT_FALSE(read_connector_version(t.path() / "numver" / "connector.toml"));
    EXPECT_FALSE(read_connector_version(t.path() / "broken" / "connector.toml"));
    EXPECT_FALSE(read_connector_version(t.path() / "none" / "connector.toml"));
}

}  // namespace
}  // namespace pelunox::plugins
