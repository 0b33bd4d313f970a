// The SKILL.md front matter, the skill record built from a folder and its
// JSON view.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "skills/endpoints.hpp"
#include "skills/frontmatter.hpp"
#include "skills/skill.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

namespace fs = std::filesystem;
using pelunox::test::TempDir;
using pelunox::test::write_text;

TEST(SkillFrontmatter, Table)
{
    struct Case {
        std::string text;
        std::string name, description, env, version;
        bool interactive;
        std::string body;
    };
    const std::string long_line(500, 'w');
    const Case cases[] = {
        {"---\nname: a\n---\nbody", "a", "", "", "", false, "body"},
        // A byte-order mark before the hyphens: no front matter at all.
        {"\xEF\xBB\xBF---\nname: a\n---\nbody", "", "", "", "", false, "\xEF\xBB\xBF---\nname: a\n---\nbody"},
        // No closing line.
        {"---\nname: a\nversion: 2\nbody", "", "", "", "", false, "---\nname: a\nversion: 2\nbody"},
        // CRLF lines; the closing line only has to begin with three hyphens.
        {"---\r\nname: a\r\ndescription: d\r\n----\r\nbody", "a", "d", "", "", false, "-\r\nbody"},
        // Folded description: the first continuation line without a colon.
        {"---\ndescription: >\n  key: skipped\n  first line\n  second line\n---\n", "", "first line", "", "", false,
         ""},
        {"---\ndescription: |\n  " + long_line + "\n---\n", "", std::string(300, 'w'), "", "", false, ""},
        {"---\ndescription: kept\ndescription: |\n  later\n---\n", "", "kept", "", "", false, ""},
        // Interactive spellings: only a bare lower-case true counts.
        {"---\ninteractive: True\n---\n", "", "", "", "", false, ""},
        {"---\ninteractive: yes\n---\n", "", "", "", "", false, ""},
        {"---\ninteractive: \"true\"\n---\n", "", "", "", "", false, ""},
        {"---\ninteractive: true\n---\n", "", "", "", "", true, ""},
        // Two name lines: the last wins; two version lines: the first wins.
        {"---\nname: one\nname: two\nversion: 1.0\nversion: 2.0\n---\n", "two", "", "", "1.0", false, ""},
        {"---\nname: \"'quoted'\"\nenv: Python\nversion: '3'\n---\n", "quoted", "", "python", "3", false, ""},
        {"---\nname : spaced\n---\n", "", "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        Frontmatter fm = parse_frontmatter(c.text);
        EXPECT_EQ(fm.name, c.name) << c.text;
        EXPECT_EQ(fm.description, c.description) << c.text;
        EXPECT_EQ(fm.env, c.env) << c.text;
        EXPECT_EQ(fm.interactive, c.interactive) << c.text;
        EXPECT_EQ(frontmatter_version(c.text), c.version) << c.text;
        EXPECT_EQ(strip_frontmatter(c.text), c.body) << c.text;
    }
    EXPECT_EQ(strip_key("name:x", "name"), "x");
    EXPECT_EQ(strip_key("Name: x", "name"), std::nullopt);
}

TEST(SkillRecord, BuiltFromFolder)
{
    TempDir t;
    // No front matter: folder name, default description, detected env.
    write_text(t.path() / "notes" / "SKILL.md", "Use python to do it.");
    auto notes = parse_skill(t.path() / "notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, "notes");
    EXPECT_EQ(notes->description, "Custom skill");
    EXPECT_EQ(notes->env, "python");
    EXPECT_EQ(notes->version, "");

    // setup and server count only when the files exist; a server file makes
    // the skill interactive.
    write_text(t.path() / "srv" / "SKILL.md", "---\nname: srv\nsetup: missing.md\nserver: server.py\n---\n");
    write_text(t.path() / "srv" / "server.py", "");
    write_text(t.path() / "srv" / "package.json", "{}");
    auto srv = parse_skill(t.path() / "srv");
    ASSERT_TRUE(srv);
    EXPECT_FALSE(srv->setup);
    ASSERT_TRUE(srv->server);
    EXPECT_TRUE(srv->interactive);
    EXPECT_TRUE(srv->has_server());
    EXPECT_EQ(srv->env, "node");

    write_text(t.path() / "bad" / "SKILL.md", "---\nname: \xff\xfe\n---\n");
    EXPECT_FALSE(parse_skill(t.path() / "bad"));
    EXPECT_FALSE(parse_skill(t.path() / "none"));

    write_text(t.path() / "cfg" / "SKILL.md", "x");
    write_text(t.path() / "cfg" / "config.values.json", "[1,2]");
    EXPECT_EQ(parse_skill(t.path() / "cfg")->config_values(), Json::object());
    EXPECT_EQ(parse_skill(t.path() / "cfg")->env, "none");
}

TEST(SkillRecord, JsonViewKeysInOrder)
{
    TempDir t;
    write_text(t.path() / "s" / "SKILL.md", "---\nname: s\ndescription: d\nversion: 1.2\n---\n");
    write_text(t.path() / "s" / "server" / "endpoints" / "b.js", "");
    write_text(t.path() / "s" / "server" / "endpoints" / "a.js", "");
    auto skill = parse_skill(t.path() / "s");
    ASSERT_TRUE(skill);
    Json v = skill->to_json();
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "name",       "description",    "env",          "version",           "interactive",
        "has_server", "server_entry",   "status",       "error",             "port",
        "server_url", "server_running", "builtin_endpoints", "setup_done",   "has_config",
        "has_adapter", "adapter_interfaces", "updated_at", "dir"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(v["server_url"].is_null());
    EXPECT_EQ(v["builtin_endpoints"], Json::array({"a", "b"}));
    EXPECT_EQ(v["has_server"], true);
    EXPECT_EQ(v["has_adapter"], false);
    EXPECT_EQ(v["adapter_interfaces"], Json::array());

    skill->state.port = 4100;
    EXPECT_EQ(skill->to_json()["server_url"], "http://127.0.0.1:4100");
    // A recorded process counts as running only while it lives.
    skill->pid = 1234;
    EXPECT_EQ(skill->to_json(false)["server_running"], false);
    EXPECT_EQ(skill->to_json(true)["server_running"], true);
    register_embedded(embedded_key(skill->dir, "s"), EmbeddedServer{4100, [] { return false; }, [] {}});
    EXPECT_EQ(skill->to_json(false)["server_running"], true);
    embedded_stop(embedded_key(skill->dir, "s"));
    EXPECT_FALSE(embedded_running_url(embedded_key(skill->dir, "s")));
}

TEST(SkillRecord, EndpointNames)
{
    TempDir t;
    for (const char* f : {"b.js", "a.js", "Z.js", "c.JS", "notes.txt", ".js", "x.y.js"})
        write_text(t.path() / "server" / "endpoints" / f, "");
    std::filesystem::create_directories(t.path() / "server" / "endpoints" / "tools.js");
    EXPECT_EQ(endpoint_names(t.path()), (std::vector<std::string>{"Z", "a", "b", "tools", "x.y"}));
    EXPECT_FALSE(has_endpoints(t.path() / "nothing"));
}

// A file of a skill's folder is read beneath the folder, by one walk the
// kernel keeps there: whatever the model left in the folder (links out of
// it, a link for the folder itself, a FIFO, a magic link), only what really
// lies inside is read.
TEST(SkillFiles, ReadOnlyWhatLiesInsideTheFolder)
{
    TempDir t;
    const fs::path skill = t.path() / "skills" / "s";
    const fs::path outside = t.path() / "outside.txt";
    write_text(outside, "outside-bytes");
    write_text(skill / "SKILL.md", "manual");
    write_text(skill / "docs" / "guide.md", "guide");
    fs::create_symlink("docs/guide.md", skill / "inner-link.md");
    fs::create_symlink(outside, skill / "absolute-out.md");
    fs::create_symlink("../../outside.txt", skill / "relative-out.md");
    fs::create_symlink(t.path(), skill / "up");
    fs::create_symlink("/proc/self/environ", skill / "environ.md");
    ASSERT_EQ(::mkfifo((skill / "pipe.md").c_str(), 0600), 0);
    fs::create_symlink(skill, t.path() / "skills" / "linked");
    struct Row {
        fs::path dir;
        std::string relative;
        std::optional<std::string> text;
    };
    const std::vector<Row> rows = {
        {skill, "SKILL.md", "manual"},
        {skill, "/SKILL.md", "manual"},
        {skill, "docs/guide.md", "guide"},
        {skill, "inner-link.md", "guide"},
        {skill, "absolute-out.md", std::nullopt},
        {skill, "relative-out.md", std::nullopt},
        {skill, "up/outside.txt", std::nullopt},
        {skill, "docs/../../../outside.txt", std::nullopt},
        {skill, "environ.md", std::nullopt},
        {skill, "pipe.md", std::nullopt},
        {skill, "docs", std::nullopt},
        {skill, "missing.md", std::nullopt},
        {t.path() / "skills" / "linked", "SKILL.md", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(read_skill_file(r.dir, r.relative), r.text) << r.dir << " " << r.relative;
}

}  // namespace
}  // namespace pelunox::skills
