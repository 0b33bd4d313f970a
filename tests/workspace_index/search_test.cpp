// The search report: BM25 ranking grouped by file, the glob filter, the
// snippet around the first query token and the age of the last refresh.

#include <gtest/gtest.h>

#include "workspace_index/index_fixture.hpp"
#include "workspace_index/snippet.hpp"

namespace pelunox::workspace_index {
namespace {

using test::IndexFixture;

// The search tests index a few real files, call search on the index and take the report apart with
// result_lines. A report has two header lines, then for each file a blank line, a result line and
// an indented snippet. make_snippet and age_str supply the snippet and the age in it, and are also
// tested alone with prepared input. The index must be refreshed before a search, because search on
// the index itself does not read the folder.
const std::string kHeader = "Index: ";

// The report's result lines ("path:line  score=…  hits=…").
std::vector<std::string> result_lines(const std::string& report)
{
    std::vector<std::string> out;
    size_t at = 0;
    // A blank line marks the start of a result. This holds because snippets turn line feeds into
    // spaces and so contain no blank line themselves.
    while ((at = report.find("\n\n", at)) != std::string::npos) {
        at += 2;
        // For a last line without a line feed, find gives npos, and substr then takes the rest of
        // the report.
        out.push_back(report.substr(at, report.find('\n', at) - at));
    }
    return out;
}

TEST(Search, ReportsFilesBestFirstWithLineScoreHitsAndSnippet)
{
    IndexFixture f;
    // Each filler is longer than the 1,500-character window, so the text gives three chunks:
    // characters 0 to 1,611, 1,412 to 2,911 and 2,712 to the end. The first holds no zebra, the
    // second one and the third three. With one chunk for each of the other files that makes five.
    std::string two_chunks = "intro line\n" + std::string(1600, 'x') + "\nzebra appears once here\n" +
                             std::string(1600, 'y') + "\nzebra zebra zebra crowd the third chunk\n";
    f.put("notes/zoo.md", two_chunks);
    f.put("other.txt", "a single zebra wanders among many many other words of this file");
    f.put("none.txt", "nothing to see");
    auto index = f.index();
    test::ManualClock clock;
    // The clock has to be replaced before the refresh, which records the time that the ages are
    // counted from.
    index.clock = clock.clock();
    index.refresh_from_disk();

    std::string report = index.search("zebra", 5, std::nullopt);
    EXPECT_TRUE(report.starts_with(
        "Index: 3 files / 5 chunks \u00b7 refreshed just now ago\nUse read_file(offset=<line>) to jump to a hit.\n"))
        << report;
    auto lines = result_lines(report);
    ASSERT_EQ(lines.size(), 2u) << report;
    EXPECT_TRUE(lines[0].starts_with("notes/zoo.md:")) << report;
    // Hits are matching chunks, not words: zebra stands four times in the file, but in two chunks.
    EXPECT_NE(lines[0].find("  hits=2"), std::string::npos) << report;
    // The mark shows that text before the snippet was cut off.
    EXPECT_NE(report.find("    \u2026"), std::string::npos);
    EXPECT_NE(report.find("zebra zebra zebra crowd the third chunk"), std::string::npos) << report;

    // A repeated word scores as the word once; a glob narrows the files.
    EXPECT_EQ(index.search("zebra zebra", 5, std::nullopt), report);
    // none.txt passes the filter too but has no match, so one file remains.
    auto only_txt = result_lines(index.search("zebra", 5, std::string("*.txt")));
    ASSERT_EQ(only_txt.size(), 1u);
    EXPECT_TRUE(only_txt[0].starts_with("other.txt:1  score="));
    // A limit of 0 reports one file.
    EXPECT_EQ(result_lines(index.search("zebra", 0, std::nullopt)).size(), 1u);

    // Only the two header lines: stop words only, no match, a glob matching
    // nothing.
    std::string header = report.substr(0, report.find("\n\n") + 1);
    // The expected header keeps the line feed that ends its second line and drops the one that
    // would open a blank line.
    EXPECT_EQ(index.search("the and of", 5, std::nullopt), header);
    EXPECT_EQ(index.search("platypus", 5, std::nullopt), header);
    EXPECT_EQ(index.search("zebra", 5, std::string("*.rs")), header);

    clock.now += std::chrono::seconds(42);
    // The age is worked out at each search, without a new refresh.
    EXPECT_NE(index.search("zebra", 5, std::nullopt).find("refreshed 42s ago"), std::string::npos);
}

TEST(Search, DisabledAndEmptyIndexesAnswerWithTheirSentence)
{
    IndexFixture f;
    auto index = f.index();
    EXPECT_EQ(index.search("x", 5, std::nullopt), "Workspace index is empty \u2014 no indexable files found.");
    // The reason goes into the answer word for word. Being disabled is reported ahead of being
    // empty, as this index still has no chunks.
    index.disable("workspace is the home directory");
    EXPECT_EQ(index.search("x", 5, std::nullopt),
              "Workspace index is disabled for this folder (workspace is the home directory). Use "
              "fs(operation='search') / fs(operation='glob') instead to find files, then read_document / read_file "
              "to read them.");
}

TEST(Snippet, CutsAroundTheFirstQueryToken)
{
    // The match starts at 150, so the snippet begins 100 characters earlier, at 50. The leading
    // mark and 239 characters make up the full 240.
    std::string three_hundred = std::string(150, 'a') + "match" + std::string(145, 'b');
    // The match starts at 11, so nothing is cut in front. The snippet ends 200 characters past
    // that start, at 211, and a mark follows.
    std::string long_text = std::string(10, 'c') + " match " + std::string(400, 'd');
    struct Case {
        const char* name;
        std::string chunk;
        // Tokens are tried in order, and the first one found sets the place. They are stems looked
        // up as plain parts of the text: "run" is found in "runs", but "study" is not in
        // "studies", which gives an empty snippet.
        std::vector<std::string> tokens;
        std::string expected;
    } cases[] = {
        {"match at 150 of 300, cut to 240", three_hundred, {"match"}, "\u2026" + three_hundred.substr(50, 239)},
        {"match in the first 100", long_text, {"match"}, long_text.substr(0, 211) + "\u2026"},
        {"line feeds become spaces", "one\ntwo match\nthree", {"match"}, "one two match three"},
        {"second token found first", "alpha beta", {"gamma", "beta"}, "alpha beta"},
        {"stem found inside a word", "runs quickly", {"run"}, "runs quickly"},
        {"stem not in the surface word", "studies", {"study"}, ""},
        {"nothing found", "walking", {"walked"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_snippet(c.chunk, c.tokens), c.expected) << c.name;

    // A cut to 240 characters drops the trailing mark.
    std::string wide = std::string(120, 'e') + "match" + std::string(400, 'f');
    // The match at 120 gives characters 20 to 320. These 300 and their marks are too many, so the
    // end is cut away together with its mark.
    std::string s = make_snippet(wide, {"match"});
    EXPECT_TRUE(s.starts_with("\u2026eeee"));
    EXPECT_FALSE(s.ends_with("\u2026"));

    // Positions count characters: a Persian prefix before the match.
    std::string persian;
    // The match is at character 150 but at byte 300. Stepping back 100 bytes instead of characters
    // would keep just 50 of these letters.
    for (int i = 0; i < 150; ++i)
        persian += "\u0628";
    std::string mixed = persian + "match";
    std::string expected = "\u2026";
    for (int i = 0; i < 100; ++i)
        expected += "\u0628";
    EXPECT_EQ(make_snippet(mixed, {"match"}), expected + "match");
}

TEST(AgeStr, NeverJustNowOrSeconds)
{
    // The report puts " ago" after whatever age_str returns, which gives "never ago" and "just now
    // ago". Below two seconds the answer is "just now"; from there on it is whole seconds.
    MonoTime t0{};
    EXPECT_EQ(age_str(std::nullopt, t0), "never");
    EXPECT_EQ(age_str(t0, t0 + std::chrono::milliseconds(1999)), "just now");
    EXPECT_EQ(age_str(t0, t0 + std::chrono::seconds(2)), "2s");
    EXPECT_EQ(age_str(t0, t0 + std::chrono::seconds(42)), "42s");
}

}  // namespace
}  // namespace pelunox::workspace_index
