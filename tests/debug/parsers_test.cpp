// Test-runner output: outputs recorded from real runs of pytest, cargo test
// and go test (in data/), and the documented line forms of each runner.

#include <gtest/gtest.h>

#include "debug/oracles/frame_ranking.hpp"
#include "debug/oracles/oracles.hpp"
#include "debug/oracles/test_parsers.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug::oracles {
namespace {

// Turns runner output into results and checks where these go next. Text enters through
// parse_for_runner with the runner's kind and exit code, or through read_coverage with a language.
// Parsed tests are handed to record_results, and rank_suspects reads them back through the same
// DebugStore. Whole outputs are loaded by recorded from the folder that PELUNOX_DEBUG_DATA names,
// while literal strings cover single line forms. Counts are checked apart from the list of tests,
// because a totals line can count tests that the output does not name.
std::string recorded(const char* name)
{
    return pelunox::test::read_text(std::filesystem::path(PELUNOX_DEBUG_DATA) / name);
}

// Keeps the parser's order and drops nothing but passing tests, so comparing the result with a
// list also catches a test that is named twice or out of place.
std::vector<std::string> failing_names(const TestRunResult& r)
{
    std::vector<std::string> out;
    for (const auto& t : r.tests)
        if (!t.passed)
            out.push_back(t.name);
    return out;
}

TEST(DebugParsers, RecordedRuns)
{
    TestRunResult q = parse_for_runner(RunnerKind::pytest, recorded("pytest_q.txt"), 1);
    EXPECT_EQ(failing_names(q), (std::vector<std::string>{"tests/test_calc.py::test_add", "tests/test_calc.py::test_raise"}));
    EXPECT_EQ(q.tests[0].message, "assert -1 == 5");
    EXPECT_EQ(q.tests[1].message, "ValueError: bad value 7");
    // Quiet runs print their totals without the "=" rules; they are read
    // all the same, passing and skipped tests included.
    EXPECT_EQ(q.passed, 1u);
    EXPECT_EQ(q.failed, 2u);
    EXPECT_EQ(q.skipped, 1u);
    EXPECT_FALSE(q.exit_code);  // the caller's to set
    // Each failure keeps the frames of its traceback, the raising one last,
    // so that the suspects can be ranked from a quiet run.
    EXPECT_EQ(q.tests[0].stack, std::vector<std::string>{"tests/test_calc.py:6: AssertionError"});
    // The first frame is the line in the test that made the call, and the last is the line that
    // raised.
    EXPECT_EQ(q.tests[1].stack, (std::vector<std::string>{"tests/test_calc.py:23", "tests/test_calc.py:19: ValueError"}));
    EXPECT_EQ(q.tests[1].file, "tests/test_calc.py");
    EXPECT_EQ(q.tests[1].line, 23u);
    {
        // What run_tests just recorded is what rank_suspects ranks.
        pelunox::test::TempDir dir;
        DebugStore store(dir.path() / "store");
        record_results(store, q);
        // All three frames occur in one failure each, so the frame number decides: both entries at
        // frame 1 come before the one at frame 2. The error name stays part of the frame's text.
        EXPECT_EQ(rank_suspects(store), "tests/test_calc.py:23 (in 1 failures, frame 1)\n"
                                        "tests/test_calc.py:6: AssertionError (in 1 failures, frame 1)\n"
                                        "tests/test_calc.py:19: ValueError (in 1 failures, frame 2)");
    }

    // The verbose run names each test twice (its line and the summary): it
    // still counts once, and the summary's message is kept.
    TestRunResult v = parse_for_runner(RunnerKind::pytest, recorded("pytest_verbose.txt"), 1);
    // Four tests are counted but three are listed, since the skipped one enters just the count.
    ASSERT_EQ(v.tests.size(), 3u);
    EXPECT_EQ(v.tests[0].name, "tests/test_calc.py::test_mul");
    EXPECT_TRUE(v.tests[0].passed);
    EXPECT_EQ(failing_names(v), failing_names(q));
    EXPECT_EQ(v.tests[1].message, "assert -1 == 5");
    EXPECT_EQ(v.passed, 1u);
    EXPECT_EQ(v.failed, 2u);
    EXPECT_EQ(v.skipped, 1u);

    TestRunResult cargo = parse_for_runner(RunnerKind::cargo, recorded("cargo.txt"), 101);
    EXPECT_EQ(failing_names(cargo), std::vector<std::string>{"tests::adds"});
    EXPECT_EQ(cargo.passed, 1u);
    EXPECT_EQ(cargo.failed, 1u);

    TestRunResult go = parse_for_runner(RunnerKind::go, recorded("go.txt"), 1);
    ASSERT_EQ(failing_names(go), std::vector<std::string>{"TestAdd"});
    // The message is the part after "calc_test.go:7: ", whereas the stack entry keeps the line
    // whole, position included.
    EXPECT_EQ(go.tests[0].message, "want 5, got -1");
    EXPECT_EQ(go.tests[0].file, "calc_test.go");
    EXPECT_EQ(go.tests[0].line, 7u);
    EXPECT_EQ(go.tests[0].stack, std::vector<std::string>{"calc_test.go:7: want 5, got -1"});
}

TEST(DebugParsers, LineForms)
{
    // pytest: a section header (the test function's name) attaches the
    // frames of its traceback, blank lines between them included, up to the
    // next header; the closing line sets the counts, "=" rules or not.
    TestRunResult py = parse_for_runner(RunnerKind::pytest,
                                        "FAILED t.py::x - boom\n"
                                        "______ x ______\n"
                                        "t.py:4: in x\n"
                                        "E   AssertionError: deep\n"
                                        "\n"
                                        "t.py:9: AssertionError\n"
                                        "______ other ______\n"
                                        "t.py:5: in other\n"
                                        "===== 1 failed, 3 passed in 0.1s =====\n",
                                        1);
    // The section "other" matches no listed test. It must neither create one nor add its frame
    // t.py:5 to x.
    ASSERT_EQ(py.tests.size(), 1u);
    EXPECT_EQ(py.tests[0].file, "t.py");
    EXPECT_EQ(py.tests[0].line, 4u);
    // The summary line's message wins over the "E" line inside the traceback.
    EXPECT_EQ(py.tests[0].message, "boom");
    // A frame of the form "t.py:4: in x" is stored without the second colon, while the closing
    // frame with the error name is kept as it stands.
    EXPECT_EQ(py.tests[0].stack, (std::vector<std::string>{"t.py:4 in x", "t.py:9: AssertionError"}));
    EXPECT_EQ(py.failed, 1u);
    EXPECT_EQ(py.passed, 3u);
    struct Summary {
        const char* line;
        uint64_t passed, failed, skipped;
    };
    // Errors add to the failures, so the third row expects 1 failed. Warnings and deselected tests
    // belong to none of the three counts, and the extra clock time in brackets must not stop the
    // line from being recognised.
    for (const Summary& c : {Summary{"4 passed in 0.02s", 4, 0, 0},
                             Summary{"1 failed, 2 passed, 1 skipped, 3 warnings in 1.20s", 2, 1, 1},
                             Summary{"== 2 passed, 1 error in 0.5s ==", 2, 1, 0},
                             Summary{"3 passed, 1 deselected in 0.10s (0:00:00)", 3, 0, 0}}) {
        TestRunResult run = parse_for_runner(RunnerKind::pytest, std::string("..\n") + c.line + "\n", 0);
        EXPECT_EQ(run.passed, c.passed) << c.line;
        EXPECT_EQ(run.failed, c.failed) << c.line;
        EXPECT_EQ(run.skipped, c.skipped) << c.line;
    }
    // Lines that only look like totals leave them alone.
    for (const char* line : {"passed in 2s", "3 apples in 1s", "we had 3 passed in review"})
        EXPECT_EQ(parse_for_runner(RunnerKind::pytest, std::string(line) + "\n", 0).passed, 0u) << line;

    // cargo: the later binary's details take the earlier place; only an
    // upper-case summary sets the counts.
    TestRunResult rs = parse_for_runner(RunnerKind::cargo,
                                        "test a ... FAILED\n"
                                        "test b ... FAILED\n"
                                        "test result: ok. 9 passed; 9 failed\n"
                                        "test a ... FAILED\n"
                                        "---- a stdout ----\n"
                                        "thread 'a' panicked at src/lib.rs:10:9:\n"
                                        "left was 1\n"
                                        "\n",
                                        101);
    // Test a is reported twice but listed once, at the place of its first report, so b stays
    // second.
    ASSERT_EQ(failing_names(rs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rs.tests[0].file, "src/lib.rs");
    EXPECT_EQ(rs.tests[0].line, 10u);
    // The message is the line after the panic header; the header itself supplies file and line,
    // 10, with the column 9 left out.
    EXPECT_EQ(rs.tests[0].message, "left was 1");
    EXPECT_EQ(rs.tests[0].stack.size(), 2u);
    // The lower-case summary with its nine failures is ignored. What remains is one failure for
    // each FAILED line, which is three, although they name two tests.
    EXPECT_EQ(rs.failed, 3u);

    TestRunResult js = parse_for_runner(RunnerKind::jest,
                                        "  \u25cf Suite \u203a nested \u203a adds two numbers\n"
                                        "    expect(received).toBe(expected)\n"
                                        "    at Object.<anonymous> (sum.test.js:4:17)\n"
                                        "\n"
                                        "  \u25cf empty header\n"
                                        "\n"
                                        "    not attached\n"
                                        "Tests:       1 failed, 4 passed, 5 total\n",
                                        1);
    ASSERT_EQ(failing_names(js), (std::vector<std::string>{"adds two numbers", "empty header"}));
    EXPECT_EQ(js.tests[0].message, "expect(received).toBe(expected)");
    EXPECT_EQ(js.tests[0].stack, std::vector<std::string>{"at Object.<anonymous> (sum.test.js:4:17)"});
    // The blank line right after the header ends the block, so the indented text further down is
    // not taken as the message.
    EXPECT_TRUE(js.tests[1].message.empty());
    EXPECT_EQ(js.passed, 4u);
    // Two headers were read, but the "Tests:" line says 1 failed, and the totals line decides.
    EXPECT_EQ(js.failed, 1u);

    TestRunResult vi = parse_for_runner(RunnerKind::vitest,
                                        " FAIL  src/sum.test.ts > adds\n"
                                        " Tests  3 passed | 1 failed (4)\n",
                                        1);
    // For vitest the name stops at the first " > ", so the failure is known by its file and not by
    // the test inside it.
    EXPECT_EQ(failing_names(vi), std::vector<std::string>{"src/sum.test.ts"});
    EXPECT_EQ(vi.passed, 3u);
    EXPECT_EQ(vi.failed, 1u);

    // Maven: a class summary, its [ERROR] line and the run's totals name one
    // failing test: it counts once.
    TestRunResult mvn = parse_for_runner(
        RunnerKind::maven,
        "[ERROR] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0, Time elapsed: 0.02 s <<< FAILURE! - in calc.AppTest\n"
        "[ERROR] testAdd(calc.AppTest)  Time elapsed: 0.01 s  <<< FAILURE!\n"
        "[ERROR] Tests run: 2, Failures: 1, Errors: 0, Skipped: 1\n",
        1);
    // The line gives the method first and the class in brackets; the name turns this round and
    // joins them with "::".
    EXPECT_EQ(failing_names(mvn), std::vector<std::string>{"calc.AppTest::testAdd"});
    EXPECT_EQ(mvn.failed, 1u);
    // The class summary says 0 skipped and the run's totals say 1; the value of the totals is the
    // one kept.
    EXPECT_EQ(mvn.skipped, 1u);

    TestRunResult gradle = parse_for_runner(RunnerKind::gradle,
                                            "AppTest > adds FAILED\n"
                                            "AppTest > zero PASSED\n"
                                            "2 tests completed, 1 failed\n",
                                            1);
    // The " > " between class and test becomes "::", the same shape as the Maven names.
    EXPECT_EQ(failing_names(gradle), std::vector<std::string>{"AppTest::adds"});
    EXPECT_EQ(gradle.passed, 1u);
    EXPECT_EQ(gradle.failed, 1u);  // the totals line sets it

    std::string long_output;
    for (int i = 1; i <= 100; ++i)
        long_output += "line " + std::to_string(i) + "\n";
    TestRunResult ok = parse_for_runner(RunnerKind::generic, "anything", 0);
    EXPECT_TRUE(ok.tests.empty());
    // For an unknown runner the exit code is all there is to go by. Zero counts as one passed
    // test, without listing a test for it.
    EXPECT_EQ(ok.passed, 1u);
    TestRunResult bad = parse_for_runner(RunnerKind::generic, long_output, 2);
    ASSERT_EQ(bad.tests.size(), 1u);
    EXPECT_TRUE(bad.tests[0].message.starts_with("test command failed (exit 2):\nline 61\n")) << bad.tests[0].message;
    EXPECT_TRUE(bad.tests[0].message.ends_with("line 100"));
    // A run without an exit code counts as failed and is shown as -1, even when it printed
    // nothing.
    EXPECT_TRUE(parse_for_runner(RunnerKind::generic, "", std::nullopt).tests[0].message.starts_with(
        "test command failed (exit -1):"));

    for (RunnerKind kind : {RunnerKind::pytest, RunnerKind::cargo, RunnerKind::go, RunnerKind::jest, RunnerKind::vitest,
                            RunnerKind::maven, RunnerKind::gradle}) {
        // Unlike the generic kind, these parsers add no test of their own for a failing exit with
        // no output. A caller has to look at the exit code to tell this from a run without tests.
        TestRunResult empty = parse_for_runner(kind, "", 1);
        EXPECT_TRUE(empty.tests.empty());
        EXPECT_EQ(empty.passed + empty.failed + empty.skipped, 0u);
    }
}

TEST(DebugParsers, CoverageTables)
{
    auto py = read_coverage(Language::python,
                            "Name Stmts Miss Cover Missing\n"
                            "-----------------------------\n"
                            "pkg/mod.py 40 40 0% 1-40\n"
                            "pkg/half.py 40 20 50% 1-20\n"
                            "pkg/odd.py 1 1 n/a% 1\n"
                            "TOTAL 81 61 25%\n"
                            "after.py 1 1 0% 1\n");
    // Reading ends at TOTAL, so after.py is left out although its row is well formed, and "n/a%"
    // is no number, so odd.py is dropped too. The missing lines are kept for the file at 0% but
    // not for the one at 50%.
    EXPECT_EQ(py, (std::vector<CoverageEntry>{{"pkg/mod.py", {"1-40"}, 0.0}, {"pkg/half.py", {}, 50.0}}));

    auto go = read_coverage(Language::go,
                            "ok  \texample.com/calc\t0.01s\tcoverage: 85.7% of statements\n"
                            "?   \texample.com/none\t[no test files]\n");
    // A package without test files gives no entry at all. Entering it as 0% would claim a
    // measurement that was not made.
    EXPECT_EQ(go, (std::vector<CoverageEntry>{{"example.com/calc", {}, 85.7}}));

    auto rs = read_coverage(Language::rust,
                            "Filename Regions Missed Cover Functions Missed Executed Lines Missed Cover\n"
                            "-----------------------------------------------------------------------\n"
                            "src/lib.rs 10 10 0.00% 2 2 0.00% 8 0 0.00%\n"
                            "TOTAL 10 10 0.00% 2 2 0.00% 8 8 0.00%\n");
    // The header, the rule and the TOTAL row must not pass for files, which leaves one entry.
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].file, "src/lib.rs");
    EXPECT_EQ(rs[0].percent, 0.0);
    EXPECT_TRUE(read_coverage(Language::node, "anything").empty());
}

TEST(DebugOracles, ResultLogAndActions)
{
    pelunox::test::TempDir dir;
    DebugStore store(dir.path() / "s");
    TestRunResult r;
    std::vector<std::string> stack;
    for (int i = 0; i < 35; ++i)
        stack.push_back("f" + std::to_string(i));
    // Tests a and c fail and the other three pass. The stack of a is 35 frames long so that it
    // exceeds what the log keeps.
    r.tests = {{"a", false, "a.py", 1, "m", stack}, {"b", true}, {"c", false}, {"d", true}, {"e", true}};
    record_results(store, r);
    auto lines = store.read_jsonl_tail(store.results_path(), 10);
    // Just the two failures are logged. They come back with the later one first, so c is at index
    // 0 and a at index 1.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["test"], "a");
    EXPECT_EQ(lines[1]["stack"].size(), 20u);
    // A test without a file gets an explicit null, so a reader finds the key in either case.
    EXPECT_EQ(lines[0]["file"], nullptr);
    std::string keys;
    for (const auto& [k, v] : lines[1].items())
        keys += k + ",";
    // The order of the keys is part of the stored form, and the line number is not among them.
    EXPECT_EQ(keys, "test,passed,file,message,stack,at,");
    // The time carries the UTC offset, so entries do not depend on the local time zone.
    EXPECT_TRUE(lines[1]["at"].get<std::string>().find("+00:00") != std::string::npos);

    Toolchain maven;
    maven.test = CommandSpec{{"mvn", "test"}, RunnerKind::maven};
    // A test command alone gives three actions. Rust also has a checker and a coverage command,
    // which brings it to five below, with coverage last.
    EXPECT_EQ(seed_actions(maven).size(), 3u);
    pelunox::test::write_text(dir.path() / "rs" / "Cargo.toml", "");
    auto rust = seed_actions(detect(dir.path() / "rs"));
    ASSERT_EQ(rust.size(), 5u);
    EXPECT_EQ(rust[1].key(), "failing|targeted|tests");
    EXPECT_EQ(rust[4].key(), "whole|whole|coverage");
    EXPECT_TRUE(seed_actions(Toolchain{}).empty());
}

TEST(DebugOracles, MissingCheckerIsSaid)
{
    // A checker that is not installed is reported as such, never read as a
    // clean workspace.
    pelunox::test::TempDir dir;
    Toolchain t;
    t.diag = CommandSpec{{"pelunox-no-such-checker", "check", "."}, RunnerKind::generic};
    auto found = run_diag(t, dir.path(), {});
    // One diagnostic carries the failure to start. An empty list would look the same as a checker
    // that ran and found nothing, which is the case tested last.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, "default");
    EXPECT_NE(found[0].message.find("cannot start `pelunox-no-such-checker check .`"), std::string::npos) << found[0].message;
    EXPECT_NE(found[0].message.find("No diagnostics were checked"), std::string::npos);

    // An installed one that finds nothing says nothing.
    t.diag = CommandSpec{{"true"}, RunnerKind::generic};
    EXPECT_TRUE(run_diag(t, dir.path(), {}).empty());
}

}  // namespace
}  // namespace pelunox::debug::oracles
