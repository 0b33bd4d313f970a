// Plugin content helpers and web-app matching: TOML strings parsed back by
// toml++ and by Python's tomllib, server keys, the filtered copy, and the
// slug and score tables.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "addonstore/matching.hpp"
#include "addonstore/materialize.hpp"
#include "packs/zip_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace pelunox;
using test::TempDir;
using test::write_text;

TEST(PluginContent, McpFilesParseBackToTheSameValues)
{
    // Each text needs different care in a TOML string: backslashes and quotes, a tab, a line feed,
    // control characters, bytes beyond ASCII, and nothing at all.
    const std::vector<std::string> texts = {"node", "C:\\x\\\"y\"", "tab\there", "line\nbreak", "bell\x07",
                                            "caf\xc3\xa9", "del\x7f", ""};
    TempDir dir;
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto toml_text = addonstore::mcp_server_toml(texts[i], {texts[i], "plain"});
        // toml::parse throws on malformed input by default, so a wrongly escaped text fails the
        // test here already.
        auto table = toml::parse(toml_text);
        EXPECT_EQ(table["command"].value<std::string>().value_or("<none>"), texts[i]);
        EXPECT_EQ(table["args"][0].value<std::string>().value_or("<none>"), texts[i]);
        EXPECT_EQ(table["type"].value<std::string>().value_or(""), "stdio");

        const auto file = dir.path() / ("s" + std::to_string(i) + ".toml");
        write_text(file, toml_text);
        // The expected bytes go into a file beside the TOML, which spares the Python command below
        // from quoting them for the shell.
        write_text(dir.path() / ("s" + std::to_string(i) + ".want"), texts[i]);
    }
    // Python's own TOML reader agrees, byte for byte.
    const auto check = test::run_shell(
        "python3 -c \"import tomllib,glob,sys\n"
        "bad=0\n"
        "for f in sorted(glob.glob('" + dir.path().string() + "/*.toml')):\n"
        "  t=tomllib.load(open(f,'rb'))\n"
        "  want=open(f[:-5]+'.want','rb').read().decode()\n"
        "  bad+= t['command']!=want or t['args']!=[want,'plain'] or t['type']!='stdio'\n"
        "sys.exit(bad)\"");
    // The script exits with the number of files that differ, at most 8 here, so 0 means that all
    // agree. A file tomllib cannot parse ends it with an exception, which is a non-zero status
    // too.
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST(PluginContent, ServerKeysAndFilteredCopy)
{
    EXPECT_EQ(addonstore::mcp_file_key("my.server"), "my-server");
    EXPECT_EQ(addonstore::mcp_file_key("A_b-c9"), "A-b-c9");
    // The é is two bytes in UTF-8 but yields a single hyphen: replacement goes by character, not
    // by byte.
    EXPECT_EQ(addonstore::mcp_file_key("caf\xc3\xa9"), "caf-");

    TempDir src;
    TempDir dst;
    // Names are compared whole and with their case, so Node_Modules and envs are copied while
    // node_modules and env are not. The rule holds at any depth, as sub/node_modules shows.
    for (const char* f : {"a.txt", "node_modules/x.js", "sub/node_modules/y.js", "Node_Modules/kept.js", "envs/kept",
                          "env/no", ".git/HEAD", "__pycache__/c.pyc", ".claude-plugin/plugin.json", "sub/ok.md"})
        write_text(src.path() / f, "x");
    // The link points back at the source folder. A copy that followed it would descend into itself
    // again and again, and its files would turn up in the list below.
    fs::create_directory_symlink(src.path(), src.path() / "sub/loop");
    addonstore::copy_dir_filtered(src.path(), dst.path());
    std::vector<std::string> copied;
    for (auto it = fs::recursive_directory_iterator(dst.path()); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            copied.push_back(it->path().lexically_relative(dst.path()).generic_string());
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    // Upper-case letters sort before lower-case ones in ASCII.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"Node_Modules/kept.js", "a.txt", "envs/kept", "sub/ok.md"}));
}

TEST(WebappMatching, Slugs)
{
    struct Case {
        std::string id, title, url;
        std::vector<std::string> slugs;
    };
    // Words come from the id, the title and the host, without repetitions: crm appears in all
    // three of the first row but once in its result. Generic words such as app, my, web and login
    // are dropped, as are the user, port and path of the URL. The list stops at six, so "seven" is
    // lost. A host label keeps its hyphen, which is why my-app survives although app alone would
    // not.
    const std::vector<Case> cases = {
        {"crm-app", "My CRM", "https://crm.example.com/login", {"crm", "example"}},
        {"", "", "https://user@mail.acme.com:8443/x", {"acme"}},
        {"", "", "localhost:3000/path", {}},
        {"", "", "shop.example.org", {"shop", "example"}},
        {"one two three", "four five six seven", "", {"one", "two", "three", "four", "five", "six"}},
        {"", "\xd8\xaa\xd9\x84\xda\xaf\xd8\xb1\xd8\xa7\xd9\x85", "", {}},
        {"app web", "my chat", "https://www.login.com", {}},
        {"", "", "https://my-app.io", {"my-app"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addonstore::webapp_skill_slugs(c.id, c.title, c.url), c.slugs) << c.id << "|" << c.title << "|" << c.url;
}

TEST(WebappMatching, Scores)
{
    const std::vector<std::string> telegram{"telegram"};
    struct Case {
        std::string name, description;
        std::vector<std::string> slugs;
        std::int64_t score;
    };
    // The rows go from the exact name, with or without the webapp- prefix, through a whole word
    // and a mere substring of the name down to a mention in the description. Several slugs add up:
    // two whole words give 1900, more than one alone can.
    const std::vector<Case> cases = {
        {"webapp-telegram", "", telegram, 10000}, {"Telegram", "", telegram, 10000},
        {"telegram-tools", "", telegram, 1000},   {"mytelegrambot", "", telegram, 400},
        {"notes", "Works with Telegram chats", telegram, 50},
        {"example-crm", "", {"crm", "example"}, 1900},
        {"x", "", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addonstore::slug_match_score(c.name, c.description, c.slugs), c.score) << c.name;

    addonstore::StoreSkillItem item;
    item.name = "mytelegrambot";
    item.rating.average = 4.25;
    item.downloads = 25'000;
    item.isOfficial = true;
    EXPECT_EQ(addonstore::webapp_match_score(item, telegram), 843);
    item.downloads = 150;
    item.isOfficial = false;
    item.rating.average = 0;
    // The name alone is worth 400, as in the table above. With no rating and no official mark, 150
    // downloads leave just one point on top.
    EXPECT_EQ(addonstore::webapp_match_score(item, telegram), 401);
    // Rating, downloads and the official mark only rank items that match; without a slug match the
    // score stays 0.
    item.name = "unrelated";
    item.isOfficial = true;
    EXPECT_EQ(addonstore::webapp_match_score(item, telegram), 0);
}

TEST(WebappMatching, BestLocalSkill)
{
    TempDir dir;
    write_text(dir.path() / "notes/SKILL.md", "---\nname: notes\ndescription: Works with Telegram chats\n---\n");
    // The version is quoted in the front matter, which makes it a string in YAML and not a number.
    write_text(dir.path() / "webapp-telegram/SKILL.md", "---\nname: webapp-telegram\ndescription: d\nversion: \"3\"\n---\n");
    auto catalogue = skills::SkillManager::with_dir(dir.path());
    auto best = addonstore::find_local_webapp_skill(catalogue, "telegram", "Telegram", "https://web.telegram.org");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "webapp-telegram");
    EXPECT_EQ(best->version, "3");
    EXPECT_EQ(best->score, 10000);
    // None of these words yields a slug, so there is nothing to match and no skill is returned,
    // rather than an arbitrary one.
    EXPECT_FALSE(addonstore::find_local_webapp_skill(catalogue, "app", "My", "localhost"));
}
