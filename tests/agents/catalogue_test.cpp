// The persona catalogue over a real data directory: persona files with and
// without front matter, staff members with briefs, the Secretary's standing
// orders, lookups and the persona text of a run.

#include <gtest/gtest.h>

#include <fstream>

#include "agents/catalogue.hpp"
#include "agents/frontmatter.hpp"
#include "agents/standing_orders.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::agents;
using pelunox::test::TempDir;

namespace {

// Writes persona files and staff folders into a temporary data directory, then asks the catalogue
// about that directory. The tests pass the directory to each lookup, so a file rewritten halfway
// through a test shows in the next answer. The helpers only write input or collect names; the
// merging, ordering and fallbacks being checked all happen in the catalogue calls. The front
// matter test needs no directory and works on strings alone.
class Catalogue : public ::testing::Test {
protected:
    void persona_file(const std::string& name, const std::string& text)
    {
        fs::create_directories(personas_dir(dir));
        // Binary mode keeps the bytes as given, which the byte order mark and invalid UTF-8 cases
        // depend on.
        std::ofstream(personas_dir(dir) / name, std::ios::binary) << text;
    }
    void staff(const std::string& folder, const std::string& toml, std::optional<std::string> persona_md,
               std::optional<std::string> brief = std::nullopt, const std::string& brief_name = "brief.md")
    {
        // Calling this again for the same folder rewrites staff.toml, and persona.md when one is
        // given, but a brief from an earlier call stays if the new call passes none.
        fs::path f = staff_dir(dir) / folder;
        fs::create_directories(f);
        std::ofstream(f / "staff.toml") << toml;
        if (persona_md)
            std::ofstream(f / "persona.md") << *persona_md;
        if (brief)
            std::ofstream(f / brief_name) << *brief;
    }
    // Keeps the catalogue's order and its duplicates, so a test can see both where an entry stands
    // and that a name appears twice.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const auto& a : list(dir))
            out.push_back(a.name);
        return out;
    }

    TempDir tmp;
    // Must stay below tmp: members are initialized in declaration order, and this one reads tmp's
    // path.
    fs::path dir = tmp.path();
};

}  // namespace

TEST(FrontMatter, Splits)
{
    // One input carries many rules: leading byte order marks are skipped, a key may share the
    // opening line, the later "name" wins, and both layers of quotes around Quoted come off. The
    // doubled quote inside It''s stays as it is, and the value keeps its own colon.
    auto fm = split_frontmatter("\xEF\xBB\xBF\xEF\xBB\xBF---  name: first\n# note: skipped\n  title: \"'Quoted'\"  \n"
                                "description:  'It''s: fine'\nnot a pair\nname: second\n  ---  \nBody text\n");
    EXPECT_EQ(fm.keys, (std::map<std::string, std::string>{
                           {"name", "second"}, {"title", "Quoted"}, {"description", "It''s: fine"}}));
    // The body starts directly after the three closing hyphens, so the two spaces that follow them
    // are still there.
    EXPECT_EQ(fm.body, "  \nBody text\n");

    // Without a closed block that starts in the first column, the whole text is the body and no
    // key is taken, not even from the lines that look like pairs.
    for (const char* whole : {"no block here", "---\nname: x\nnever closed", "  ---\nname: x\n---\n"}) {
        auto f = split_frontmatter(whole);
        EXPECT_TRUE(f.keys.empty()) << whole;
        EXPECT_EQ(f.body, whole);
    }
    EXPECT_EQ(strip_frontmatter("---\nmode: plan\n---\n\n  Hello  \n"), "Hello");
}

TEST_F(Catalogue, PersonaFiles)
{
    persona_file("reviewer.md", "Review every change carefully.\n");
    persona_file("a.md", "---\nname: architect\nmode: Plan\ntitle:\ndescription: \"Designs systems\"\n---\nThink first.");
    persona_file("d.markdown", "---\nname: \"fixer\"\nmode: debug\n---\n");
    // A file cannot give itself the mode "auto"; it falls back to "build", as does the capitalized
    // "Plan" above.
    persona_file("auto-ish.md", "---\nname: autoish\nmode: auto\n---\nx");
    persona_file("code-reviewer.md", "---\nname: code-reviewer\n---\n   \n");
    persona_file("plan.md", "---\ntitle: Shadow\n---\nI am not the built-in.");
    // The block never closes, so its "name: lost" is plain text: the persona is named after the
    // file, "unclosed", and its text keeps the hyphens.
    persona_file("unclosed.md", "---\nname: lost\nbody");
    persona_file("bom.md", "\xEF\xBB\xBF---\nname: bommed\n---\nhi");
    persona_file("UPPER.MD", "ignored");
    persona_file("notes.txt", "ignored");
    persona_file("bad.md", "\xff\xfe not utf-8");

    // Built-ins lead. "plan" is there twice because listing does not drop the file that a built-in
    // shadows; only the lookup by name decides between them. The extension match is
    // case-sensitive, and the file that is not UTF-8 is left out.
    EXPECT_EQ(names(), (std::vector<std::string>{"build", "plan", "debug", "architect", "autoish", "bommed",
                                                 "code-reviewer", "fixer", "plan", "reviewer", "unclosed"}));
    auto reviewer = get("reviewer", dir);
    ASSERT_TRUE(reviewer);
    EXPECT_EQ(reviewer->title, "reviewer");
    EXPECT_EQ(reviewer->description, "Custom agent persona");
    EXPECT_EQ(reviewer->mode, "build");
    EXPECT_EQ(reviewer->persona, "Review every change carefully.");

    auto architect = get("architect", dir);
    EXPECT_EQ(architect->mode, "build");  // "Plan" is not "plan"
    EXPECT_EQ(architect->title, "architect");
    EXPECT_EQ(architect->description, "Designs systems");
    EXPECT_EQ(get("fixer", dir)->mode, "debug");
    EXPECT_EQ(get("autoish", dir)->mode, "build");
    EXPECT_EQ(get("unclosed", dir)->persona, "---\nname: lost\nbody");

    auto cr = get("code-reviewer", dir);
    // Parsing and dumping the expected text sends both sides through the same serializer, so the
    // layout of the literal does not matter. A body of blanks gives a null persona, not an empty
    // string.
    EXPECT_EQ(cr->to_json().dump(),
              Json::parse(R"({"name":"code-reviewer","title":"code-reviewer","description":"Custom agent persona",
                              "mode":"build","builtin":false,"persona":null,"file":")" +
                          (personas_dir(dir) / "code-reviewer.md").string() + R"("})")
                  .dump());
    // With no text of its own, the persona is a sentence made from the name, its hyphen turned
    // into a space.
    EXPECT_EQ(persona("code-reviewer", dir),
              "You are the code reviewer agent. Work in the user's workspace, use the provided tools to explore, act, "
              "and verify, and report honestly in Markdown.");

    // The built-in plan shadows the file of the same name.
    EXPECT_TRUE(get("plan", dir)->builtin);
    EXPECT_EQ(Json(builtin("plan").to_json()["persona"]), Json(nullptr));
}

TEST_F(Catalogue, ResolveAndPersonaTexts)
{
    persona_file("writer.md", "---\nname: writer\nmode: plan\n---\nWrite clearly.");
    // Resolving always ends in an agent here: "main", an empty name, an unknown name and a name in
    // the wrong case all give "build". "auto" resolves too, though get does not find it.
    EXPECT_EQ(resolve("main", dir).name, "build");
    EXPECT_EQ(resolve("", dir).name, "build");
    EXPECT_EQ(resolve("nobody", dir).name, "build");
    EXPECT_EQ(resolve("auto", dir).mode, "auto");
    EXPECT_FALSE(get("auto", dir));
    EXPECT_EQ(resolve("Writer", dir).name, "build");

    EXPECT_EQ(persona("plan", dir), kPlanModeText);
    EXPECT_EQ(persona("auto", dir), kAutoModeText);
    EXPECT_EQ(persona("debug", dir), kDebugModeText);
    EXPECT_EQ(persona("build", dir), "");
    EXPECT_EQ(persona("writer", dir), "Write clearly.");

    EXPECT_EQ(effective_persona("build", "plan", dir), kPlanModeText);
    EXPECT_EQ(effective_persona("build", "build", dir), "");
    EXPECT_EQ(effective_persona("writer", "plan", dir), "Write clearly.\n\n" + std::string(kPlanModeText));
    EXPECT_EQ(effective_persona("writer", "debug", dir), "Write clearly.\n\n" + std::string(kDebugModeText));
    // An unknown mode adds no text, but the blank line after the persona remains.
    EXPECT_EQ(effective_persona("writer", "other", dir), "Write clearly.\n\n");
    // For a built-in the text follows the mode of the run, not the agent's name, so "plan" run in
    // build mode adds nothing.
    EXPECT_EQ(effective_persona("plan", "build", dir), "");
}

TEST_F(Catalogue, StaffMembers)
{
    // The name comes from staff.toml and the one in the front matter is ignored, while the mode is
    // taken from the front matter.
    staff("ana", "name = \"ana\"\ntitle = \"Analyst\"\n", "---\nname: ignored\nmode: plan\n---\nNumbers first.",
          "  Check the ledger daily.  \n");
    staff("bob", "name = \"bob\"\nenabled = false\n", "Bob.");
    // No persona.md is written, and such a member is not listed.
    staff("cy", "name = \"cy\"\n", std::nullopt);
    staff("di", "name = \"di\"\ntitle = \"\"\n", "No front matter.");
    staff("ed", "name = \"ed\"\nbrief = \"orders.md\"\n", "---\ntitle: Editor\n---\n", "Edit.", "orders.md");
    staff("broken", "name = 5\n", "x");
    staff("nameless", "title = \"T\"\n", "x");
    fs::create_directories(staff_dir(dir));
    std::ofstream(staff_dir(dir) / "loose.md") << "not a folder";
    persona_file("di.md", "A file persona named di.");

    // File personas and staff are sorted together by name: the file "di" stands between the staff
    // members "ana" and "ed". The disabled, broken and nameless members are missing.
    EXPECT_EQ(names(), (std::vector<std::string>{"build", "plan", "debug", "ana", "di", "di", "ed"}));
    auto all = list(dir);
    // A reference into the list, so the list has to stay alive and unchanged while it is used.
    const Agent& ana = all[3];
    EXPECT_EQ(ana.title, "Analyst");
    EXPECT_EQ(ana.description, "Staff: ana");
    EXPECT_EQ(ana.mode, "plan");
    EXPECT_EQ(ana.persona, "Numbers first.\n\n# Standing orders\n\nCheck the ledger daily.");
    EXPECT_EQ(ana.file, staff_dir(dir) / "ana" / "persona.md");
    // Files come before staff members of the same name.
    EXPECT_EQ(all[4].description, "Custom agent persona");
    // The empty title in staff.toml counts as none, and without front matter the title falls back
    // to the stem of persona.md.
    EXPECT_EQ(all[5].title, "persona");
    EXPECT_EQ(all[5].description, "Staff: di");
    EXPECT_EQ(all[6].title, "Editor");
    // The persona text is empty, yet the separator before the orders is still written, hence the
    // two leading newlines.
    EXPECT_EQ(all[6].persona, "\n\n# Standing orders\n\nEdit.");
}

TEST_F(Catalogue, TheSecretaryGetsItsStandingOrders)
{
    // A fixed source for the language section makes the whole text predictable, so it can be
    // compared exactly.
    const StandingOrderSources orders{[] { return std::string("## Language \xE2\x80\x94 test"); }};
    staff("secretary", "name = \"secretary\"\n", "You run the front desk.");
    std::string text = *get("secretary", dir, orders)->persona;
    EXPECT_EQ(text, "You run the front desk.\n\n# Standing orders (always on, override any conflicting rules above)\n\n" +
                        std::string(kRouterOrder) + "\n\n" + std::string(kSpamMutingOrder) + "\n\n" +
                        std::string(kConversationMemoryOrder) + "\n\n## Language \xE2\x80\x94 test");
    // Searching backwards from position 0 can only match at the start, so this proves the order
    // opens with the heading that the next case puts in the brief.
    EXPECT_EQ(std::string(kRouterOrder).rfind(std::string(kRouterHeading), 0), 0u);

    // A router already in persona and brief is not added twice.
    staff("secretary", "name = \"secretary\"\n", "Desk.", std::string(kRouterHeading) + "\nMy own routing.");
    text = *get("secretary", dir, orders)->persona;
    // The first and last positions agree only if the heading does not occur twice.
    EXPECT_EQ(text.find(std::string(kRouterHeading)), text.rfind(std::string(kRouterHeading)));
    EXPECT_EQ(text.find("# Standing orders (always on"), std::string::npos);
    EXPECT_NE(text.find(std::string(kConversationMemoryOrder)), std::string::npos);
    EXPECT_EQ(get("secretary", dir)->persona->find("## Language"), std::string::npos);
}
