// The Secretary staff member in a real data directory: the folder on first
// and second start, the move from the older place, the brief's boss line
// and the language order as the persona catalogue hands it to turns.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth_pelunox/account.hpp"
#include "agents/catalogue.hpp"
#include "agents/standing_orders.hpp"
#include "secretary/orders/brief.hpp"
#include "secretary/orders/language.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary::orders {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

size_t count(const std::string& text, std::string_view what)
{
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

const std::string kBossLine = "- The manager's own number is +4917012345 (set in Settings \xE2\x86\x92 Secretary).\n";

TEST(SecretaryStaffFolder, FirstStartFillsTheFolderAndASecondStartKeepsEdits)
{
    test::TempDataDir dir;
    const fs::path folder = staff_folder(dir.path);
    ASSERT_TRUE(ensure_staff_folder(dir.path, "+4917012345"));

    EXPECT_TRUE(fs::is_directory(folder / "state"));
    const std::string toml = read_file(folder / "staff.toml");
    EXPECT_TRUE(toml.starts_with("name = \"secretary\"\ntitle = \"Secretary\"\nbrief = \"brief.md\"\n\n#"));
    EXPECT_TRUE(toml.ends_with("[guard]\nscope = [\"self\"]\n"));
    EXPECT_EQ(count(toml, "\n"), 8u);
    EXPECT_TRUE(read_file(folder / "persona.md").starts_with("---\nname: secretary\ntitle: Secretary\n"));
    EXPECT_NE(read_file(folder / "brief.md").find(kBossLine), std::string::npos);

    write_file(folder / "brief.md", "my own orders\n");
    fs::remove(folder / "persona.md");
    ASSERT_TRUE(ensure_staff_folder(dir.path, "+1"));
    EXPECT_EQ(read_file(folder / "brief.md"), "my own orders\n");
    EXPECT_FALSE(fs::exists(folder / "persona.md"));
}

TEST(SecretaryStaffFolder, OlderFolderMovesWhole)
{
    struct Case {
        const char* name;
        bool blocked;  // the new place already holds something, so the rename cannot happen
    };
    for (const Case& c : {Case{"rename", false}, Case{"copy", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        const fs::path older = older_staff_folder(dir.path), folder = staff_folder(dir.path);
        write_file(older / "staff.toml", "name = \"secretary\"\n");
        write_file(older / "persona.md", "old persona\n");
        write_file(older / "state" / "notes" / "client.md", "remember me\n");
        if (c.blocked)
            write_file(folder / "leftover.txt", "x");

        ASSERT_TRUE(ensure_staff_folder(dir.path, "+4917012345"));
        EXPECT_EQ(read_file(folder / "staff.toml"), "name = \"secretary\"\n");
        EXPECT_EQ(read_file(folder / "persona.md"), "old persona\n");
        EXPECT_EQ(read_file(folder / "state" / "notes" / "client.md"), "remember me\n");
        EXPECT_FALSE(fs::exists(folder / "brief.md"));  // nothing written from the fixed texts
        EXPECT_FALSE(fs::exists(older));
    }
}

TEST(SecretaryStaffFolder, OlderFolderWithoutManifestStaysAndTheFixedTextsAreWritten)
{
    test::TempDataDir dir;
    const fs::path older = older_staff_folder(dir.path);
    write_file(older / "persona.md", "old persona\n");
    ASSERT_TRUE(ensure_staff_folder(dir.path, ""));
    EXPECT_EQ(read_file(older / "persona.md"), "old persona\n");
    EXPECT_NE(read_file(staff_folder(dir.path) / "brief.md").find("number is (not set yet) (set in"),
              std::string::npos);
}

TEST(SecretaryBrief, RenderedPartsAndTheBossText)
{
    const std::string brief = render_brief("  +98 912  ");
    EXPECT_TRUE(brief.starts_with("\n# Secretary standing orders\n"));
    EXPECT_NE(brief.find("- The manager's own number is   +98 912   (set in"), std::string::npos);
    EXPECT_EQ(count(brief, "{boss_number}"), 0u);
    EXPECT_EQ(count(brief, agents::kRouterHeading), 1u);
    EXPECT_NE(brief.find("\n## Outbound \xE2\x80\x94 "), std::string::npos);
    // The parts meet with a single line break: no empty line before the
    // router and the outbound headings.
    EXPECT_EQ(brief.find("\n\n" + std::string(agents::kRouterHeading)), std::string::npos);
    EXPECT_EQ(brief.find("\n\n## Outbound"), std::string::npos);
    EXPECT_NE(brief.back(), '\n');

    EXPECT_NE(render_brief(" \t ").find("number is (not set yet) (set in"), std::string::npos);
}

TEST(SecretaryBrief, BossLineRewrite)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string old_line = "- The manager's own number is 0912 (set in Settings \xE2\x86\x92 Secretary).";
    const Case cases[] = {
        {"one line", "# Orders\n" + old_line + "\n  more\n", "# Orders\n" + kBossLine + "  more\n"},
        {"only the first of two", old_line + "\n" + old_line + "\n", kBossLine + old_line + "\n"},
        {"last line gains a break", "x\n" + old_line, "x\n" + kBossLine},
        {"no boss line", "# Orders\n- The manager is nice\n", "# Orders\n- The manager is nice\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        write_file(dir.path / "brief.md", c.before);
        refresh_brief_boss_line(dir.path, "+4917012345");
        EXPECT_EQ(read_file(dir.path / "brief.md"), c.after);
    }
    test::TempDataDir empty;
    refresh_brief_boss_line(empty.path, "+1");  // no brief: nothing happens
    EXPECT_FALSE(fs::exists(empty.path / "brief.md"));
}

TEST(SecretaryLanguageOrder, AppLanguageNamesTheLanguage)
{
    struct Case {
        const char* stored;
        const char* name;
    };
    for (const Case& c : {Case{"en", "English"}, Case{" EN ", "English"}, Case{"zh", "Chinese"},
                          Case{"fa", "Persian (Farsi)"}, Case{"", "Persian (Farsi)"}}) {
        SCOPED_TRACE(c.stored);
        test::TempDataDir dir;
        auth_pelunox::PelunoxAuth auth;
        auth.language = c.stored;
        ASSERT_TRUE(auth_pelunox::save_auth(dir.path, auth));
        const std::string order = language_standing_order();
        EXPECT_TRUE(order.starts_with("## Language \xE2\x80\x94 every message follows the office's app language "
                                      "(always on)\n\nThe office's app language is " +
                                      std::string(c.name) + " (set in Settings"));
        EXPECT_EQ(count(order, c.name), 3u);
        EXPECT_TRUE(order.ends_with("every other conversation stays in " + std::string(c.name) + "."));
    }
    // The given code is taken as it stands.
    EXPECT_NE(language_standing_order_for(" EN ").find("is Persian (Farsi) (set"), std::string::npos);
}

TEST(SecretaryLanguageOrder, ReachesTheSecretaryPersonaOnce)
{
    test::TempDataDir dir;
    auth_pelunox::PelunoxAuth auth;
    auth.language = "en";
    ASSERT_TRUE(auth_pelunox::save_auth(dir.path, auth));
    ASSERT_TRUE(ensure_staff_folder(dir.path, "+4917012345"));
    agents::StandingOrderSources orders;
    install_language_order(orders);

    auto agent = agents::get("secretary", dir.path, orders);
    ASSERT_TRUE(agent && agent->persona);
    const std::string& persona = *agent->persona;
    EXPECT_NE(persona.find("You are the Secretary of this company"), std::string::npos);
    EXPECT_NE(persona.find(kBossLine), std::string::npos);
    // The brief already holds the router: it is not appended a second time.
    EXPECT_EQ(count(persona, agents::kRouterHeading), 1u);
    EXPECT_EQ(count(persona, "## Language \xE2\x80\x94 "), 1u);
    EXPECT_NE(persona.find("The office's app language is English"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::secretary::orders
