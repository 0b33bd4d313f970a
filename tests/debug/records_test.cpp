// Debug records and the debug store: the stored forms of issues and
// reports, their rendering for the model, and the store's file rules.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "debug/records.hpp"
#include "debug/store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;

// Checks the JSON and prompt text of issues and reports, and then one debug store in a temporary
// folder. The record tests start from the issue that issue_named builds, with fixed id, kind and
// signature and no file or line, and compare whole strings, so wording and key order count as part
// of the format. The store test goes from picking the folder through reading and appending JSON
// lines to replacing a whole document.
Issue issue_named(std::string title, std::string message = "boom")
{
    Issue i;
    i.id = "0123456789ab";
    i.kind = "test-failure";
    i.title = std::move(title);
    i.message = std::move(message);
    i.signature = "0123456789abcdef01234567";
    i.exemplar = Json::object();
    return i;
}

TEST(DebugRecords, IssueJsonAndItsReading)
{
    // With no file or line set, the dump leaves both keys out instead of writing null, and
    // short_text puts ? for the place.
    Issue bare = issue_named("t");
    EXPECT_EQ(bare.to_json().dump(),
              R"({"id":"0123456789ab","kind":"test-failure","title":"t","message":"boom",)"
              R"("signature":"0123456789abcdef01234567","count":1,"exemplar":{}})");
    EXPECT_EQ(bare.short_text(), "[test-failure] t (?)");
    Issue placed = bare;
    placed.file = "a.py";
    placed.line = 7;
    EXPECT_NE(placed.to_json().dump().find(R"("title":"t","file":"a.py","line":7,"message")"), std::string::npos);
    ASSERT_TRUE(Issue::from_json(placed.to_json()));
    EXPECT_EQ(Issue::from_json(placed.to_json())->line, 7u);

    struct Case {
        std::string text;
        bool accepted;
    };
    // Holds the keys without the outer braces so a case can append to them. A null exemplar counts
    // as present; the third case, which drops the key, is refused.
    const std::string base = R"("id":"i","kind":"k","title":"t","message":"m","signature":"s","count":2,"exemplar":null)";
    const Case cases[] = {
        {"{" + base + R"(,"file":null,"line":null})", true},
        {"{" + base + R"(,"extra":[1,2]})", true},
        {R"({"id":"i","kind":"k","title":"t","message":"m","signature":"s","count":2})", false},  // no exemplar
        {"{" + base + R"(,"count":3})", false},                                                    // a key twice
        {"{" + base + R"(,"line":-1})", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        // Either step may refuse: the text may fail to parse, or the parsed value may fail to read
        // as an issue.
        bool read = parsed && Issue::from_json(*parsed).has_value();
        EXPECT_EQ(read, c.accepted) << c.text;
    }
    // A report needs its keys: an empty object is no report.
    EXPECT_FALSE(IssueReport::from_json(Json::object()));
}

TEST(DebugRecords, PromptLinesCutsAndTheRest)
{
    IssueReport empty;
    EXPECT_EQ(empty.to_prompt(25), "no issues found");

    IssueReport report;
    for (int i = 0; i < 30; ++i)
        report.clusters.push_back(issue_named(fmt::format("t{}", i)));
    // Of 30 clusters 25 get a line, and the last line counts the other 5. That last line has no
    // newline, hence 25 of them.
    std::string text = report.to_prompt(25);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    EXPECT_TRUE(text.ends_with("\n\u2026 and 5 more")) << text;
    EXPECT_EQ(report.to_prompt(0), "\u2026 and 30 more");

    IssueReport one;
    // The 500 characters are cut to 180, with no ellipsis to mark the cut.
    Issue placed = issue_named("t", std::string(500, 'x'));
    placed.file = "src/a.py";
    placed.line = 12;
    placed.count = 3;
    one.clusters.push_back(placed);
    EXPECT_EQ(one.to_prompt(25), "test-failure \u00b7 t \u00b7 src/a.py:12 \u00b7 " + std::string(180, 'x') + " (\u00d73)");
    one.clusters[0].line.reset();
    // A newline in a message is kept, so one cluster can span several lines of the prompt.
    one.clusters[0].message = "two\nlines";
    EXPECT_EQ(one.to_prompt(25), "test-failure \u00b7 t \u00b7 src/a.py \u00b7 two\nlines (\u00d73)");

    EXPECT_EQ(episode_goal(std::string(201, 'g')), std::string(200, 'g') + "\u2026");
    EXPECT_EQ(episode_goal("short"), "short");
}

TEST(DebugStore, PlacesAndFileRules)
{
    pelunox::test::TempDir dir;
    // The folder depends on the workspace path as spelled: a trailing slash leads to a different
    // store.
    auto a = DebugStore::for_workspace(dir.path(), "/home/u/project");
    EXPECT_EQ(a.dir(), DebugStore::for_workspace(dir.path(), "/home/u/project").dir());
    EXPECT_NE(a.dir(), DebugStore::for_workspace(dir.path(), "/home/u/project/").dir());
    EXPECT_EQ(a.dir().parent_path(), dir.path() / "debug");
    EXPECT_EQ(a.dir().filename().string().size(), 16u);
    EXPECT_FALSE(std::filesystem::exists(a.dir()));  // opening creates nothing

    // The tail of a JSON-lines file, newest first; bad lines count but drop.
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += (i == 990 || i == 995 || i == 999) ? "{not json\r\n" : fmt::format("{{\"n\":{}}}\n", i);
    write_text(a.results_path(), lines);
    // The last 300 lines are 700 to 999. Three of them are bad, which leaves 297, from 998 down to
    // 700; if bad lines did not use up the limit, the tail would reach back to 697.
    auto tail = a.read_jsonl_tail(a.results_path(), 300);
    ASSERT_EQ(tail.size(), 297u);
    EXPECT_EQ(tail.front()["n"], 998);
    EXPECT_EQ(tail.back()["n"], 700);
    EXPECT_TRUE(a.read_jsonl_tail(a.dir() / "missing.jsonl", 10).empty());
    write_text(a.dir() / "latin1.jsonl", "{\"a\":\"\xe9\"}\n");
    EXPECT_TRUE(a.read_jsonl_tail(a.dir() / "latin1.jsonl", 10).empty());

    ASSERT_TRUE(a.append_jsonl(a.episodes_path(), Json{{"k", "\u00e9"}}));
    ASSERT_TRUE(a.append_jsonl(a.episodes_path(), Json{{"k", 2}}));
    EXPECT_EQ(read_text(a.episodes_path()), "{\"k\":\"\u00e9\"}\n{\"k\":2}\n");

    // A failed rename leaves the old document and the temporary file.
    ASSERT_TRUE(a.write_json(a.issues_path(), Json{{"v", 1}}));
    EXPECT_EQ(read_text(a.issues_path()), R"({"v":1})");
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the write fails
    // at its last step.
    std::filesystem::create_directories(a.baseline_path() / "occupied");
    EXPECT_FALSE(a.write_json(a.baseline_path(), Json{{"v", 2}}));
    bool temporary_left = false;
    for (const auto& e : std::filesystem::directory_iterator(a.dir()))
        temporary_left |= e.path().filename().string().starts_with(".tmp-baseline.json-");
    EXPECT_TRUE(temporary_left);
    EXPECT_FALSE(a.read_json(a.baseline_path()));
}

}  // namespace
}  // namespace pelunox::debug
