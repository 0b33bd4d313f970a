// The engine's pure parts: toolchain detection, diagnostic lines, issue
// signatures and clustering, suspect ranking.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "debug/cluster.hpp"
#include "debug/oracles/clusters.hpp"
#include "debug/oracles/diagnostics.hpp"
#include "debug/oracles/frame_ranking.hpp"
#include "debug/toolchain.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug {
namespace {

using pelunox::test::write_text;

// Feeds hand-made folders, diagnostic text, test cases and a result log to the engine's analysis
// functions and compares what comes back. Many expected values are whole strings, so the wording
// of titles and messages and the key order of dumped JSON are held fixed. Diagnostics and
// clustering work on values in memory, while toolchain detection and suspect ranking read real
// files below a TempDir. In the last test the steps depend on each other: the same store is ranked
// with no log, then with two successive contents of its log.
TEST(DebugToolchain, MarkersDecideInOrder)
{
    struct Case {
        std::vector<const char*> markers;
        Language language;
        std::string test;  // the test command, "" for none
    };
    // Rows that hold markers of two languages fix the precedence: Cargo.toml beats package.json,
    // and pyproject.toml beats go.mod. Within node, a jest config beats a vitest config, and
    // package.json alone falls back to npm test.
    const Case cases[] = {
        {{"Cargo.toml", "package.json"}, Language::rust, "cargo test"},
        {{"pyproject.toml", "go.mod"}, Language::python, "pytest -q"},
        {{"setup.cfg"}, Language::python, "pytest -q"},
        {{"go.mod"}, Language::go, "go test ./..."},
        {{"package.json", "vitest.config.ts", "jest.config.js"}, Language::node, "npx --no-install jest --ci"},
        {{"package.json", "vitest.config.js"}, Language::node, "npx --no-install vitest run"},
        {{"package.json"}, Language::node, "npm test"},
        {{"pom.xml"}, Language::jvm, "mvn test"},
        {{"settings.gradle"}, Language::jvm, "gradle test"},
        {{}, Language::none, ""},
    };
    for (const auto& c : cases) {
        // Each row needs a folder of its own. A Cargo.toml left from the first row would turn the
        // later package.json rows into rust.
        pelunox::test::TempDir dir;
        for (const char* m : c.markers)
            write_text(dir.path() / m, "");
        Toolchain t = detect(dir.path());
        EXPECT_EQ(t.language, c.language) << c.test;
        EXPECT_EQ(t.test ? t.test->display() : "", c.test);
    }
    pelunox::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Cargo.toml");  // a folder counts
    Toolchain rust = detect(dir.path());
    EXPECT_EQ(rust.diag->display(), "cargo check --message-format=short --quiet");
    EXPECT_EQ(rust.coverage->display(), "cargo llvm-cov");

    // The parent folder still holds Cargo.toml, yet the result is maven, so detection looks at the
    // given folder and not at those above it.
    write_text(dir.path() / "m" / "pom.xml", "");
    Toolchain maven = detect(dir.path() / "m");
    EXPECT_EQ(maven.test->runner, RunnerKind::maven);
    // Maven gets a test command but neither a checker nor a coverage command. Code that uses these
    // two must test them before dereferencing.
    EXPECT_FALSE(maven.diag);
    EXPECT_FALSE(maven.coverage);
}

TEST(DebugDiagnostics, OneLineForms)
{
    // Of these thirteen lines five are dropped: the drive path, whose first colon comes too early,
    // the line without a column, the one without a colon after the column, and the line numbers
    // 4294967296, which is one more than 32 bits hold, and -1. A leading plus sign, zeros and an
    // empty message are accepted.
    const std::string output =
        "src/main.c:10:5: error: expected ';' before '}' token\n"
        "src/util.rs:3:9: warning: field is never read: count\r\n"
        "app.py:12:1: E501 line too long (120 > 79 characters)\n"
        "a.ts:4:2: Warn: deprecated\n"
        "main.go:7:14: ERROR: undefined: foo\n"
        "C:\\src\\a.c:1:2: error: drive\n"
        "app.py:12: error: bad\n"
        "x.c:1:2:\n"
        "x.c:1:2\n"
        "x.c:+3:4: error\n"
        "x.c:0:0: Error:   spaced out\n"
        "x.c:4294967296:1: error: far\n"
        "x.c:-1:1: error: negative\n";
    // The severity word is matched in either case and cut from the message when it is error or
    // warning, but "Warn:" maps to warning and stays in the text. A lone "error" with no colon
    // after it gives the severity and remains the message as well. Text with no severity word,
    // such as the E501 line, becomes "default".
    const std::vector<Diagnostic> expected = {
        {"src/main.c", 10, 5, "error", "expected ';' before '}' token"},
        {"src/util.rs", 3, 9, "warning", "field is never read: count"},
        {"app.py", 12, 1, "default", "E501 line too long (120 > 79 characters)"},
        {"a.ts", 4, 2, "warning", "Warn: deprecated"},
        {"main.go", 7, 14, "error", "undefined: foo"},
        {"x.c", 1, 2, "default", ""},
        {"x.c", 3, 4, "error", "error"},
        {"x.c", 0, 0, "error", "spaced out"},
    };
    EXPECT_EQ(oracles::parse_diagnostics(output), expected);
}

TEST(DebugClusters, SignaturesNormaliseMessagesOnly)
{
    // Each digit turns into one "#", so the width of a number survives: 3 gives "#" and 12 gives
    // "##". Messages whose numbers differ in length therefore normalise to different text.
    EXPECT_EQ(normalize_text("  Expected 3 Items,\tgot  12 "), "expected # items, got ##");
    EXPECT_EQ(normalize_text("Error at 0x1f in line 404"), "error at #x#f in line ###");
    // The ideographic space U+3000 is trimmed like ASCII white space, which leaves nothing here.
    EXPECT_EQ(normalize_text(" \t \u3000"), "");
    EXPECT_EQ(normalize_text("\u0130STANBUL \u06f1\u06f2"), "i\u0307stanbul \u06f1\u06f2");  // full mapping; Persian digits stay

    std::string s = normalize_signature("diagnostic", "x", "Ctx 1");
    EXPECT_EQ(s.size(), 24u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second argument is normalised before hashing, so "  X " and "x" agree.
    EXPECT_EQ(s, normalize_signature("diagnostic", "  X ", "Ctx 1"));
    EXPECT_NE(s, normalize_signature("diagnostic", "x", "Ctx 2"));  // the context enters as it is
    EXPECT_EQ(issue_id(s), s.substr(0, 12));
}

TEST(DebugClusters, TheFourKinds)
{
    // Both messages of test_a normalise to "expected # got #", so a and a2 share a cluster
    // although their files and lines differ. Case b has the same message under another test name
    // and must stay apart.
    TestCase a{"test_a", false, "a.py", 3, "expected 3 got 4", {"a.py:3 in test_a"}};
    TestCase a2{"test_a", false, "b.py", 9, "Expected  7\tGOT 5", {}};
    TestCase b{"test_b", false, std::nullopt, std::nullopt, "expected 3 got 4", {}};
    TestCase ok{"test_ok", true, {}, {}, "", {}};
    std::vector<std::string> stack;
    for (int i = 0; i < 20; ++i)
        stack.push_back(fmt::format("f{}", i));
    // A failure with no message still needs something to be told by, so its twenty frames are
    // there to stand in for the text.
    TestCase silent{"test_c", false, {}, {}, "", stack};

    IssueReport tests = oracles::cluster_test_run({a, b, ok, a2, silent});
    EXPECT_EQ(tests.version, 1u);
    ASSERT_EQ(tests.clusters.size(), 3u);
    EXPECT_EQ(tests.clusters[0].title, "test_a");
    EXPECT_EQ(tests.clusters[0].count, 2u);
    EXPECT_EQ(tests.clusters[0].file, "a.py");  // the first failure's
    EXPECT_EQ(tests.clusters[0].exemplar.dump(), R"({"test":"test_a","message":"expected 3 got 4","stack":["a.py:3 in test_a"]})");
    EXPECT_EQ(tests.clusters[1].title, "test_b");  // equal counts keep their first order
    const Issue& c = tests.clusters[2];
    // The cluster's message joins all twenty frames with " | ", while the exemplar keeps just
    // twelve of them and leaves its own message empty.
    EXPECT_EQ(c.message.substr(0, 15), "f0 | f1 | f2 | ");
    EXPECT_TRUE(c.message.ends_with("f19"));
    EXPECT_EQ(c.exemplar["stack"].size(), 12u);
    EXPECT_EQ(c.exemplar["message"], "");
    EXPECT_TRUE(oracles::cluster_test_run({ok}).clusters.empty());

    // The variable and its value enter both title and message, and the passing case adds no
    // cluster.
    IssueReport env = oracles::cluster_fault_env({a, ok}, "TZ", "Pacific/Kiritimati");
    ASSERT_EQ(env.clusters.size(), 1u);
    EXPECT_EQ(env.clusters[0].title, "test_a under TZ=Pacific/Kiritimati");
    EXPECT_EQ(env.clusters[0].message, "test_a fails when TZ=Pacific/Kiritimati: expected 3 got 4");
    EXPECT_EQ(env.clusters[0].exemplar.dump(), R"({"env":{"TZ":"Pacific/Kiritimati"},"test":"test_a"})");

    IssueReport diags = oracles::cluster_diagnostics({{"m.rs", 10, 2, "error", "bad thing"},
                                                      {"m.rs", 20, 4, "error", "bad thing"},
                                                      {"n.rs", 10, 2, "error", "bad thing"}});
    ASSERT_EQ(diags.clusters.size(), 2u);
    EXPECT_EQ(diags.clusters[0].count, 2u);
    EXPECT_EQ(diags.clusters[0].line, 10u);
    EXPECT_EQ(diags.clusters[0].title, "error bad thing");
    EXPECT_EQ(diags.clusters[0].exemplar.dump(), R"({"severity":"error","col":2})");

    // Only a coverage of exactly zero makes an issue, so -1.0 and 35.5 drop out and the repeated
    // a.py raises its count to 2. Negative zero compares equal to zero and must be shown without
    // its sign, as "0%" and 0.0.
    IssueReport gaps = oracles::cluster_coverage({{"a.py", {}, 0.0}, {"b.py", {}, -0.0}, {"c.py", {}, -1.0},
                                                  {"d.py", {}, 35.5}, {"a.py", {}, 0.0}});
    ASSERT_EQ(gaps.clusters.size(), 2u);
    EXPECT_EQ(gaps.clusters[0].title, "never executed: a.py");
    EXPECT_EQ(gaps.clusters[0].count, 2u);
    EXPECT_EQ(gaps.clusters[1].message, "b.py has 0% coverage");
    EXPECT_FALSE(gaps.clusters[1].line);
    EXPECT_EQ(gaps.clusters[1].exemplar.dump(), R"({"pct":0.0})");
}

TEST(DebugSuspects, FramesThatRecurAcrossFailures)
{
    pelunox::test::TempDir dir;
    DebugStore store(dir.path() / "store");
    EXPECT_EQ(oracles::rank_suspects(store),
              "no failing executions recorded yet \u2014 run `run_tests` or `issues_find` first");

    std::string log;
    for (int i = 0; i < 5; ++i)  // older than the last 400 lines: never read
        log += R"({"passed":false,"stack":["old.py:1"]})" "\n";
    // These 400 lines fill the whole window that is read. Their frames come from passing runs and
    // are not ranked, so the answer is the same as for a store with no log.
    for (int i = 0; i < 400; ++i)
        log += R"({"passed":true,"stack":["passing.py:1"]})" "\n";
    write_text(store.results_path(), log);
    EXPECT_EQ(oracles::rank_suspects(store),
              "no failing executions recorded yet \u2014 run `run_tests` or `issues_find` first");

    log = R"({"passed":false,"stack":["src/app.py:12","x","lib/x.rs:40"]})" "\n"
          R"({"passed":false,"stack":["src/app.py:12","node_modules/p/i.js:3","main.c:10"]})" "\n"
          R"({"passed":false,"stack":["a","b","c","d","parser::tokens::next"]})" "\n"
          "{broken\n";
    // The doubled braces are fmt's escape for literal ones. These fifteen failures follow the
    // broken line and the two app.py failures precede it, so the expected text needs the lines on
    // both sides of it to be read.
    for (int i = 0; i < 15; ++i)
        log += fmt::format(R"({{"passed":false,"stack":["m{}.py:1"]}})" "\n", i);
    write_text(store.results_path(), log);
    std::string text = oracles::rank_suspects(store);
    EXPECT_TRUE(text.starts_with("src/app.py:12 (in 2 failures, frame 1)\n")) << text;
    // Nine line breaks make ten lines because the last one has no break after it. There are more
    // candidates than that, so the list is cut at ten.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);  // ten lines
    EXPECT_EQ(text.find("node_modules"), std::string::npos);
    EXPECT_EQ(text.find("main.c"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::debug
