// The learned-rules store on disk (byte-for-byte round trip, the lenient and
// strict keys, a bad file set aside), the proposal builders, the slug and
// token similarity, and the durable-rules block over real rule files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_env.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/rules_hint.hpp"
#include "wisdom/scribe/similarity.hpp"
#include "wisdom/wisdom_store.hpp"

using namespace pelunox;
using namespace pelunox::wisdom;
namespace fs = std::filesystem;

namespace {

// This text is both the input to load and the exact output expected from save, so key order,
// two-space indentation, explicit nulls and the missing final newline all matter. A changed field
// or a reordered key in the writer has to be mirrored here. The optional fields appear both ways
// across the records: staff is null in the correction and set in the proposal, before holds text
// while after is null.
const char* kFullStore = R"({
  "corrections": [
    {
      "id": "c1",
      "intent": "Always answer in Persian",
      "category": "rule",
      "trigger": "when the user writes Persian",
      "staff": null,
      "source": "scribe",
      "confidence": 0.7,
      "created_at": "2025-03-01T08:15:30+00:00",
      "evidence": [
        {
          "session_id": "s1",
          "message_id": "m1",
          "excerpt": "answer in Persian!",
          "at": "2025-03-01T08:15:30.125+00:00"
        }
      ],
      "occurrences": 2,
      "resolved": true
    }
  ],
  "proposals": [
    {
      "id": "p1",
      "kind": "skill",
      "title": "Deploy",
      "summary": "Deploy",
      "artifact": "---\nname: deploy\n---\n",
      "setup_md": "run ./setup",
      "evidence": [],
      "occurrences": 1,
      "status": "approved",
      "created_at": "2025-03-01T08:15:30+00:00",
      "updated_at": "2025-03-02T08:15:30+00:00",
      "staff": "reviewer",
      "source": "agent",
      "action": "update",
      "target": "deploy"
    }
  ],
  "revisions": [
    {
      "id": "r1",
      "proposal_id": "p1",
      "kind": "skill",
      "action": "update",
      "target_path": "/data/skills/deploy/SKILL.md",
      "before": "old",
      "after": null,
      "summary": "Skill `deploy` updated",
      "at": "2025-03-02T08:15:30+00:00",
      "reverted": false
    }
  ]
})";

// Stream buffer iterators keep every space and newline, which formatted reading would drop. A file
// that cannot be opened gives an empty string, so a missing store shows up as a mismatch in the
// comparison.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of its statement, so the text is flushed and closed
// before a test goes on to load it.
void write_store(const test::TempDataDir& dir, const std::string& text)
{
    fs::create_directories(dir.path / "config");
    std::ofstream(dir.path / "config" / "wisdom.json") << text;
}

// The config folder must already exist, because this form of directory_iterator throws on a
// missing one; write_store creates it. Each matching name adds 1 through the bool-to-integer
// conversion.
size_t set_aside_files(const test::TempDataDir& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path / "config"))
        n += e.path().filename().string().starts_with("wisdom.json.corrupt-");
    return n;
}

}  // namespace

TEST(WisdomStoreFile, RoundTripsByteForByte)
{
    test::TempDataDir dir;
    write_store(dir, kFullStore);
    auto store = WisdomStore::load(dir.path);
    ASSERT_EQ(store.corrections.size(), 1u);
    // 0.7 has no exact binary form, so the value is compared with float tolerance here, while the
    // text comparison at the end demands that it is printed as 0.7 again.
    EXPECT_FLOAT_EQ(store.corrections[0].confidence, 0.7f);
    EXPECT_FALSE(store.corrections[0].staff);
    ASSERT_EQ(store.proposals.size(), 1u);
    EXPECT_EQ(store.proposals[0].setup_md, "run ./setup");
    ASSERT_EQ(store.revisions.size(), 1u);
    EXPECT_FALSE(store.revisions[0].after);
    // With the input removed, the final comparison can only read what save wrote. If it were left
    // in place, a save that did nothing would still match.
    fs::remove(WisdomStore::path(dir.path));
    ASSERT_TRUE(store.save(dir.path));
    EXPECT_EQ(read_all(WisdomStore::path(dir.path)), kFullStore);
}

// The input leaves out trigger, staff and source of the correction, five optional keys of the
// proposal, and target_path, before, after and reverted of the revision. It also holds an unknown
// key, extra, and a whole number for confidence; neither makes the file bad.
TEST(WisdomStoreFile, LenientKeysTakeTheirDefaults)
{
    test::TempDataDir dir;
    write_store(dir, R"({"corrections": [{"id": "c", "intent": "i", "category": "rule", "confidence": 1,
      "created_at": "t", "evidence": [{}], "occurrences": 1, "resolved": false}],
      "proposals": [{"id": "p", "kind": "rule", "title": "t", "summary": "s", "artifact": "a", "evidence": [],
      "occurrences": 1, "status": "pending", "created_at": "t", "updated_at": "t", "extra": 5}],
      "revisions": [{"id": "r", "proposal_id": "p", "kind": "rule", "action": "create", "summary": "s",
      "at": "t"}]})");
    auto store = WisdomStore::load(dir.path);
    ASSERT_EQ(store.corrections.size(), 1u);
    // A missing source has a different default per record type: empty for a correction, "scribe"
    // for a proposal. Merging the two defaults would change how old files load.
    EXPECT_EQ(store.corrections[0].source, "");
    EXPECT_EQ(store.corrections[0].evidence[0], EvidenceRef{});
    ASSERT_EQ(store.proposals.size(), 1u);
    EXPECT_EQ(store.proposals[0].action, "create");
    EXPECT_EQ(store.proposals[0].source, "scribe");
    EXPECT_FALSE(store.proposals[0].target);
    ASSERT_EQ(store.revisions.size(), 1u);
    EXPECT_FALSE(store.revisions[0].reverted);
    // Zero here shows that absent optional keys are filled in without the file being treated as
    // damaged and moved away.
    EXPECT_EQ(set_aside_files(dir), 0u);
}

TEST(WisdomStoreFile, AFileWithABadRecordIsSetAsideAndNeverOverwritten)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"revision without at",
         R"({"corrections": [], "proposals": [], "revisions": [{"id": "r", "proposal_id": "p", "kind": "rule",
            "action": "create", "summary": "s"}]})"},
        {"missing top-level key", R"({"corrections": [], "proposals": []})"},
        {"wrong type", R"({"corrections": [], "proposals": [], "revisions": [], "x": 1, "corrections": []})"},
        {"not JSON", "{ corrections"},
        {"occurrences negative",
         R"({"corrections": [{"id": "c", "intent": "i", "category": "rule", "confidence": 1, "created_at": "t",
            "evidence": [], "occurrences": -1, "resolved": false}], "proposals": [], "revisions": []})"},
    };
    // A fresh data directory per row keeps the count of set-aside files at exactly one; a shared
    // one would add up over the rows.
    for (const auto& [name, text] : cases) {
        test::TempDataDir dir;
        write_store(dir, text);
        auto store = WisdomStore::load(dir.path);
        // Load does not throw on a bad file. It hands back an empty store, and the row name tells
        // which input failed.
        EXPECT_TRUE(store.corrections.empty() && store.proposals.empty() && store.revisions.empty()) << name;
        EXPECT_EQ(set_aside_files(dir), 1u) << name;
        // The next save writes a new file; the old one is still beside it.
        ASSERT_TRUE(store.save(dir.path));
        EXPECT_EQ(set_aside_files(dir), 1u) << name;
    }
    // No store file is written in this directory, and that too loads as an empty store, as on a
    // first start.
    test::TempDataDir none;
    EXPECT_TRUE(WisdomStore::load(none.path).proposals.empty());
}

// A proposal is tied to its corrections through shared evidence, not through a stored id. p1 cites
// message m1, which c1 and c3 also cite, while c2 cites only m2. One shared reference is enough,
// since c3 matches despite its extra m3, and the result keeps the order of the store.
TEST(WisdomStoreFile, LookupsAndSourceCorrections)
{
    WisdomStore s;
    s.corrections.push_back(Correction{.id = "c1", .evidence = {{"s", "m1", "", ""}}});
    s.corrections.push_back(Correction{.id = "c2", .evidence = {{"s", "m2", "", ""}}});
    s.corrections.push_back(Correction{.id = "c3", .evidence = {{"s", "m1", "", ""}, {"s", "m3", "", ""}}});
    s.proposals.push_back(Proposal{.id = "p1", .evidence = {{"s", "m1", "", ""}}, .status = "pending"});
    s.proposals.push_back(Proposal{.id = "p2", .status = "approved"});
    auto src = s.source_corrections("p1");
    ASSERT_EQ(src.size(), 2u);
    EXPECT_EQ(src[0].id, "c1");
    EXPECT_EQ(src[1].id, "c3");
    // An unknown proposal id gives an empty list instead of an error, just as the revision lookup
    // below gives an empty result.
    EXPECT_TRUE(s.source_corrections("nope").empty());
    ASSERT_EQ(s.pending_proposals().size(), 1u);
    EXPECT_EQ(s.proposal("p2")->status, "approved");
    EXPECT_FALSE(s.revision("r"));
}

// ASCII letters are lowered, each run of spaces and punctuation becomes one hyphen, and hyphens at
// the ends are trimmed. Letters beyond ASCII stay as they are, capitals included, so Ü is not
// lowered. When nothing is left the slug is "wisdom-rule". The cut at 80 characters comes before a
// last trim: 79 letters plus "-b" is 81 characters, the cut leaves a trailing hyphen, and removing
// it gives 79.
TEST(Slugify, Table)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Always Run The Tests!", "always-run-the-tests"},
        {"?!...", "wisdom-rule"},
        {"", "wisdom-rule"},
        {"  --leading and trailing--  ", "leading-and-trailing"},
        {"همیشه فارسی بنویس", "همیشه-فارسی-بنویس"},
        {std::string(81, 'a'), std::string(80, 'a')},
        {std::string(79, 'a') + " b", std::string(79, 'a')},
        {"Ünïcode KEEPS Ü", "Ünïcode-keeps-Ü"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(slugify(in), out) << in;
    // 100 two-byte letters: 80 characters are 160 bytes, under the byte cap.
    std::string persian;
    for (int i = 0; i < 100; ++i)
        persian += "ب";
    EXPECT_EQ(slugify(persian).size(), 160u);
}

TEST(TokenJaccard, Table)
{
    // The score is shared words over all distinct words, ignoring case: format and code are
    // shared, always is the third, so 2/3.
    EXPECT_FLOAT_EQ(scribe::token_jaccard("Format code", "FORMAT CODE always"), 2.0f / 3.0f);
    // Identical texts still score 0, because these short words are all dropped and nothing is left
    // to compare. The empty union has to be caught before the division.
    EXPECT_FLOAT_EQ(scribe::token_jaccard("a an of to", "a an of to"), 0.0f);
    EXPECT_FLOAT_EQ(scribe::token_jaccard("", "anything here"), 0.0f);
    // The comma is not part of the word; if it were, "tabs," and "tabs" would differ and the score
    // would fall below 1.
    EXPECT_FLOAT_EQ(scribe::token_jaccard("use tabs, not spaces", "use tabs not spaces"), 1.0f);
    // One-letter Persian words (2 bytes) are dropped, two-letter ones kept.
    EXPECT_FLOAT_EQ(scribe::token_jaccard("و از", "از"), 1.0f);
}

// One Correction is changed step by step and built three times, so each block depends on the
// fields set before it. The category picks the kind and the layout: "skill" gives a skill, the
// unknown "anything" falls back to a rule, and "memory" gives plain text without front matter.
TEST(BuildProposal, ArtifactsByCategory)
{
    Correction c;
    c.intent = "Use tabs";
    c.category = "skill";
    c.trigger = "in Makefiles";
    c.occurrences = 3;
    c.evidence = {{"s", "m", "x", "t"}};
    auto skill = build_proposal(c);
    EXPECT_EQ(skill.kind, "skill");
    EXPECT_EQ(skill.artifact,
              "---\nname: use-tabs\ndescription: Use tabs\nenv: none\n---\n\n# Use tabs\n\nUse tabs\n\n\nTrigger: in "
              "Makefiles\n");
    EXPECT_EQ(skill.status, "pending");
    // The correction names no source at this point, so the builder fills in "scribe". The rule
    // below sets "agent" and expects it carried over.
    EXPECT_EQ(skill.source, "scribe");
    EXPECT_EQ(skill.occurrences, 3u);
    EXPECT_EQ(skill.evidence, c.evidence);
    EXPECT_EQ(skill.created_at, skill.updated_at);

    // An empty trigger must drop the whole Trigger paragraph, so the rule text ends after the
    // intent. Its applies_to line stays with an empty value, which the rules block reads as
    // applying to everyone.
    c.trigger = "";
    c.category = "anything";
    c.source = "agent";
    auto rule = build_proposal(c);
    EXPECT_EQ(rule.kind, "rule");
    EXPECT_EQ(rule.artifact,
              "---\nname: use-tabs\ndescription: Use tabs\napplies_to: \nversion: 1\n---\n\n# Use tabs\n\nUse tabs\n\n");
    EXPECT_EQ(rule.source, "agent");

    c.category = "memory";
    c.trigger = "always";
    EXPECT_EQ(build_proposal(c).artifact, "Use tabs\n\nTrigger: always");

    // The reason "because" becomes the excerpt of the single evidence entry. There is no
    // conversation behind a direct proposal, so the session id of that entry stays empty.
    auto direct = build_direct_proposal("rule", "Keep it short", std::nullopt, "because", "retro", "writer");
    EXPECT_EQ(direct.evidence.size(), 1u);
    EXPECT_EQ(direct.evidence[0].excerpt, "because");
    EXPECT_TRUE(direct.evidence[0].session_id.empty());
    EXPECT_EQ(direct.staff, "writer");
    EXPECT_EQ(direct.source, "retro");
    EXPECT_EQ(direct.title, "Keep it short");
}

// Gives each test its own rules folder and files of a chosen age, since the order of the rules
// block follows modification time.
class RulesHint : public ::testing::Test {
protected:
    // The folder is made on demand, so a test can start without one or delete it halfway. The
    // unnamed stream closes before the time is set; a later flush would move the modification time
    // back to now.
    void rule(const std::string& name, const std::string& text, int age_secs)
    {
        fs::create_directories(rules);
        std::ofstream(rules / name) << text;
        fs::last_write_time(rules / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
    }
    test::TempDataDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    fs::path rules = dir.path / "ai" / "rules";
};

TEST_F(RulesHint, SelectionNamesAndOrder)
{
    // No rules folder exists yet, and the result is an empty string without the heading, so a
    // prompt without rules stays unchanged.
    EXPECT_EQ(rules_system_hint("main"), "");
    rule("review.md", "---\nname: Reviewer only\napplies_to: Main, reviewer\n---\nCheck twice.\n", 30);
    // This file has no name, so its stem "all" is shown, and the empty applies_to lets it reach
    // every staff id asked for here. The CRLF between its lines has to become a single space,
    // keeping one rule on one line.
    rule("all.markdown", "---\napplies_to:\n---\nLine one\r\nline two\n", 20);
    rule("plain.md", "No front matter here.", 10);
    rule("blank.md", "---\nname: empty\n---\n   \n", 5);
    rule("notes.txt", "ignored", 1);
    // Newest comes first: plain at 10 seconds, all at 20, Reviewer only at 30. blank.md is newer
    // but has only white space after its front matter, and notes.txt has the wrong extension, so
    // neither appears.
    EXPECT_EQ(rules_system_hint("main"),
              "\n\n=== DURABLE RULES (from your corrections — always follow) ===\n- plain: No front matter here.\n- all: "
              "Line one line two\n- Reviewer only: Check twice.\n===");
    // The applies_to list is split at commas and compared without regard to case, so "REVIEWER"
    // matches "reviewer" and "main" matches "Main".
    EXPECT_EQ(rules_system_hint("REVIEWER"), rules_system_hint("main"));
    EXPECT_EQ(rules_system_hint("writer").find("Reviewer only"), std::string::npos);
    EXPECT_NE(rules_system_hint("writer").find("- all:"), std::string::npos);
}

// Ages run from 100 seconds for r0 down to 89 for r11, so the ten newest are r11 to r2, and r1 and
// r0 make up the "+2 more" line.
TEST_F(RulesHint, TenNewestThenACountAndLongBodiesCut)
{
    for (int i = 0; i < 12; ++i)
        rule("r" + std::to_string(i) + ".md", "Rule number " + std::to_string(i), 100 - i);
    // The newest file of all, yet blank: it must neither take one of the ten places nor be counted
    // among the rest, or the count would read 3.
    rule("empty.md", "\n\n", 0);
    std::string hint = rules_system_hint("main");
    EXPECT_NE(hint.find("- r11: Rule number 11"), std::string::npos);
    EXPECT_NE(hint.find("- r2: Rule number 2"), std::string::npos);
    EXPECT_EQ(hint.find("- r1: "), std::string::npos);
    EXPECT_TRUE(hint.ends_with("\n- +2 more rules in " + rules.string() + "\n===")) << hint;

    fs::remove_all(rules);
    rule("long.md", std::string(250, 'x'), 1);
    // A body of 250 characters is cut to 200 plus three dots. The closing line following at once
    // shows that no count line is written when nothing was left out.
    EXPECT_NE(rules_system_hint("main").find("- long: " + std::string(200, 'x') + "...\n==="), std::string::npos);
    // Rule lines stop at 2000 characters in all.
    for (int i = 0; i < 9; ++i)
        rule("long" + std::to_string(i) + ".md", std::string(250, 'y'), 2 + i);
    // Ten files now exist, so the limit of ten leaves nothing out and the "+1" can only come from
    // the character limit. The line for long.md takes 211 characters and the others 212, so nine
    // lines make 1907 before line breaks, and a tenth would pass 2000.
    hint = rules_system_hint("main");
    EXPECT_NE(hint.find("- +1 more rules in"), std::string::npos) << hint;
}
