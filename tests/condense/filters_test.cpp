// Output filters on recorded outputs of the real tools (fixtures/) and on
// the shapes the filters are specified by.
#include <gtest/gtest.h>

#include "condense/src/cmds/git/git_cmd.hpp"
#include "condense/src/cmds/go/go_cmd.hpp"
#include "condense/src/cmds/go/go_event.hpp"
#include "condense/src/cmds/php/phpunit_cmd.hpp"
#include "condense/src/cmds/python/mypy_cmd.hpp"
#include "condense/src/cmds/python/pytest_cmd.hpp"
#include "condense/src/cmds/rust/cargo_build.hpp"
#include "condense/src/cmds/rust/cargo_cmd.hpp"
#include "condense/src/cmds/system/pipe_cmd.hpp"
#include "condense/src/parser/test_result.hpp"
#include "condense/support.hpp"

namespace cc = pelunox::condense;
using condense_test::fixture;

// Expected strings are compared in full where the fixture's output is stable, otherwise by prefix,
// suffix or substring, with the output streamed after the check so that a mismatch prints what the
// filter returned.
TEST(CargoTest, RecordedRuns)
{
    // The counts of the three suites are added into one line. Counts of zero, such as failed or
    // measured, are left out, while a time of 0.00s is still printed.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_test(fixture("cargo_test_pass.txt")),
              "cargo test: 3 passed, 1 ignored (3 suites, 0.00s)");
    std::string fail = cc::cargo_cmd::filter_cargo_test(fixture("cargo_test_fail.txt"));
    // The number in the heading counts numbered text blocks, not failed tests: the result line
    // checked below reports 1 failed, yet there are three entries. Code that reads this heading
    // must not take it for the number of failures.
    EXPECT_TRUE(fail.starts_with("FAILURES (3):\n1. ---- tests::subtracts_wrongly stdout ----\n")) << fail;
    EXPECT_NE(fail.find("assertion `left == right` failed: math is broken"), std::string::npos);
    EXPECT_TRUE(fail.ends_with("\n\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered "
                               "out; finished in 0.01s"))
        << fail;
    // A test binary that crashed after another suite passed is not a pass.
    std::string crash = cc::cargo_cmd::filter_cargo_test(fixture("cargo_test_crash.txt"));
    // The prefix "cargo test:" marks a summary, so its absence shows that the passing suite did
    // not turn the whole run into a success line. The two checks below make sure the reason for
    // the crash is still in the output.
    EXPECT_EQ(crash.find("cargo test:"), std::string::npos) << crash;
    EXPECT_NE(crash.find("error: test failed, to rerun pass `--test integration`"), std::string::npos);
    EXPECT_NE(crash.find("SIGABRT"), std::string::npos);
    // A test build that did not compile goes to the build summary.
    std::string build = cc::cargo_cmd::filter_cargo_test(fixture("cargo_test_compile_error.txt"));
    // cargo's "warning: build failed, waiting for other jobs" counts as a warning.
    EXPECT_TRUE(build.starts_with("cargo test: 1 errors, 1 warnings (1 crates)\nerror[E0308]: mismatched types\n"))
        << build;
}

TEST(CargoTest, SpecifiedShapes)
{
    // The worked example of a failing run (older cargo, no blank line after
    // the stdout header).
    std::string out = "running 3 tests\ntest tests::a ... ok\ntest tests::b ... FAILED\ntest tests::c ... ok\n\n"
                      "failures:\n\n---- tests::b stdout ----\nthread 'tests::b' panicked at src/lib.rs:10:5:\n"
                      "assertion failed: false\n\n\nfailures:\n    tests::b\n\n"
                      "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
                      "0.00s\n";
    // One failed test gives two entries here. The stdout block is the first, and the indented name
    // from the closing "failures:" list is the second, with its four spaces kept after "2. ". The
    // result line follows without a number.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_test(out),
              "FAILURES (2):\n1. ---- tests::b stdout ----\nthread 'tests::b' panicked at src/lib.rs:10:5:\n"
              "assertion failed: false\n2.     tests::b\n\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 "
              "measured; 0 filtered out; finished in 0.00s");
    // Builds one passing result line with a chosen ending, so that the cases below differ in
    // nothing but the timing part.
    auto ok = [](const char* tail) {
        return std::string("test result: ok. 5 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out") + tail;
    };
    // Two suites add up to 5 + 5 = 10 passed and 3 + 3 = 6 filtered out. The second line has no
    // time, so the total time is left out altogether instead of showing the 1.5s of the first
    // suite alone.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_test(ok("; finished in 1.5s\n") + ok("\n")),
              "cargo test: 10 passed, 6 filtered out (2 suites)");
    // A time that is present but not a valid number is treated differently from a missing one: it
    // counts as zero and is still printed as 0.00s.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_test(ok("; finished in 1.2.3s\n")),
              "cargo test: 5 passed, 3 filtered out (1 suite, 0.00s)");
    // Empty input gives empty output, not a summary with zero counts.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_test(""), "");
    // Twelve failure blocks: ten shown, the rest counted.
    std::string many = "failures:\n";
    // Each header is followed by a blank line, which ends its block, so the loop yields twelve
    // separate entries, t0 to t11.
    for (int i = 0; i < 12; ++i)
        many += "---- t" + std::to_string(i) + " stdout ----\n\n";
    std::string r = cc::cargo_cmd::filter_cargo_test(many);
    // Entries are numbered from 1 and the tests from 0, so the tenth and last one shown is t9, and
    // 12 - 10 = 2 are reported as left over.
    EXPECT_NE(r.find("10. ---- t9 stdout ----\n\n\u2026 +2 more failures"), std::string::npos) << r;
    EXPECT_EQ(r.find("11."), std::string::npos);
}

TEST(CargoBuild, WorkedExampleAndJsonDiagnostics)
{
    std::string out = "   Compiling demo (/work/demo)\nerror[E0308]: mismatched types\n --> src/lib.rs:2:17\n  |\n"
                      "2 |     let n: u8 = true;\n  |                 ^^^^ expected u8, found bool\n\n"
                      "For more information about this error, try rustc --explain E0308.\n"
                      "error: could not compile demo (lib test) due to 1 previous error\n";
    // The closing "could not compile" line also starts with "error", but it is not counted, so the
    // summary says 1 error and not 2. That line and the "For more information" hint are dropped,
    // and the crate count comes from the single "Compiling" line.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_build_labeled(out, "test", 0),
              "cargo test: 1 errors, 0 warnings (1 crates)\nerror[E0308]: mismatched types\n --> src/lib.rs:2:17\n"
              "  |\n2 |     let n: u8 = true;\n  |                 ^^^^ expected u8, found bool");
    // One JSON object per line, each for a different path: a rendered text with colour codes and
    // trailing newlines, a null rendered text, a level that is neither error nor warning, and a
    // record of another reason whose message is null.
    std::string json =
        R"({"reason":"compiler-message","message":{"message":"unused","level":"warning","rendered":"\u001b[33mwarning\u001b[0m: unused\n\n"}})"
        "\n"
        R"({"reason":"compiler-message","message":{"message":"bad","level":"error","rendered":null}})"
        "\n"
        R"({"reason":"compiler-message","message":{"message":"see","level":"note"}})"
        "\n"
        R"({"reason":"compiler-artifact","message":null})"
        "\n";
    auto d = cc::cargo_cmd::extract_json_diagnostics(json);
    // With no rendered text to use, the error falls back to its plain message.
    EXPECT_EQ(d.errors, (std::vector<std::string>{"bad"}));
    // Colour codes and trailing newlines are removed from the rendered text. The note shows up in
    // neither list.
    EXPECT_EQ(d.warnings, (std::vector<std::string>{"warning: unused"}));
    // A build without diagnostics gives the number of "Compiling" lines and the "Finished" line
    // without its indent. This form ends in a newline, unlike the one with errors above.
    EXPECT_EQ(cc::cargo_cmd::filter_cargo_build_labeled("   Compiling a\n   Compiling b\n    Finished dev\n", "build", 0),
              "cargo build (2 crates compiled)\nFinished dev\n");
}

TEST(Pytest, RecordedRuns)
{
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output(fixture("pytest_pass.txt")), "Pytest: 2 passed");
    std::string fail = cc::pytest_cmd::filter_pytest_output(fixture("pytest_fail.txt"));
    // The totals name one failure and one error, but the list below them holds more entries, since
    // pytest reports each problem twice: once in its detailed section and once in the short
    // summary.
    EXPECT_TRUE(fail.starts_with("Pytest: 3 passed, 1 failed, 1 errors, 1 skipped, 1 xfailed\n\nFailures:\n"
                                 "1. [ERROR] ERROR at setup of test_uses_broken\n"))
        << fail;
    EXPECT_NE(fail.find("2. [FAIL] test_add_wrong\n     >       assert add(2, 2) == 5\n"), std::string::npos);
    // Entry 4 comes from the short summary, where a line has the form "ERROR name - reason". The
    // part after the dash moves to a line of its own.
    EXPECT_NE(fail.find("4. [ERROR] tests/test_calc.py::test_uses_broken\n     RuntimeError: fixture exploded"),
              std::string::npos);
    // A collection error is never "no tests collected".
    std::string coll = cc::pytest_cmd::filter_pytest_output(fixture("pytest_collection_error.txt"));
    // With errors present, the passed and failed counts are printed even when both are zero, so
    // the reader sees that nothing ran.
    EXPECT_TRUE(coll.starts_with("Pytest: 0 passed, 0 failed, 1 errors\n\nFailures:\n"
                                 "1. [ERROR] ERROR collecting tests/test_import.py\n"))
        << coll;
}

TEST(Pytest, SpecifiedShapes)
{
    std::string worked = "============ test session starts ============\ncollected 5 items\n"
                         "tests/test_x.py ..F.s [100%]\n============ FAILURES ============\n"
                         "______ test_bad ______\n    def test_bad():\n>       assert 1 == 2\nE       assert 1 == 2\n"
                         "tests/test_x.py:5: AssertionError\n=== short test summary info ===\n"
                         "FAILED tests/test_x.py::test_bad - assert 1 == 2\n"
                         "======= 1 failed, 3 passed, 1 skipped in 0.05s =======\n";
    // Of the detailed section, the source line marked ">", the "E" line and the file position are
    // kept, while the "def" line is dropped. The same failure comes again as entry 2 from the
    // summary line, split at " - ". The totals are those of the last line.
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output(worked),
              "Pytest: 3 passed, 1 failed, 1 skipped\n\nFailures:\n1. [FAIL] test_bad\n     >       assert 1 == 2\n"
              "     E       assert 1 == 2\n     tests/test_x.py:5: AssertionError\n\n"
              "2. [FAIL] tests/test_x.py::test_bad\n     assert 1 == 2");
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output(""), "Pytest: No tests collected");
    // A run with passes alone gets the short form, without "0 failed".
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output("==== 4 passed in 0.02s ===="), "Pytest: 4 passed");
    // Any other outcome next to the passes, here an xfail, brings in the failed count even though
    // it is zero.
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output("==== 2 passed, 1 xfailed in 0.1s ===="),
              "Pytest: 2 passed, 0 failed, 1 xfailed");
    // The totals line is also recognised without the "=" signs around it, and "errors" in the
    // plural is read like "error".
    EXPECT_EQ(cc::pytest_cmd::filter_pytest_output("5 passed, 2 errors in 1.0s"),
              "Pytest: 5 passed, 0 failed, 2 errors");
    std::string summary = "=== short test summary info ===\n";
    // The summary lines carry no " - reason", so each entry is a single line, which the check on
    // entry 10 below relies on.
    for (int i = 0; i < 12; ++i)
        summary += "FAILED t.py::t" + std::to_string(i) + "\n";
    summary += "=== 12 failed in 1s ===\n";
    std::string r = cc::pytest_cmd::filter_pytest_output(summary);
    EXPECT_NE(r.find("10. [FAIL] t.py::t9\n\n\u2026 +2 more failures"), std::string::npos) << r;
    // A shortened list also ends with a hint to the full output. Just its opening is compared, not
    // the location that follows.
    EXPECT_NE(r.find("[full output: "), std::string::npos) << r;
}

TEST(Phpunit, RecordedRuns)
{
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output(fixture("phpunit_pass.txt")), "PHPUnit: OK (2 tests, 2 assertions)");
    // Errors are listed before failures. Both entries are numbered "1)" because the numbering
    // starts again in each of the two sections, so a number alone does not identify an entry.
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output(fixture("phpunit_fail.txt")),
              "PHPUnit: 4 tests, 2 assertions, 1 failures, 1 errors\n\n1) CartTest::testBroken\n"
              "  Error: Call to a member function sum() on null\n  /work/php/tests/CartTest.php:8\n\n"
              "1) CartTest::testEmpty\n  Failed asserting that 1 is identical to 0.\n  /work/php/tests/CartTest.php:7");
    // A fatal error is never "ok": the output comes back as it is.
    std::string fatal = fixture("phpunit_fatal.txt");
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output(fatal), fatal);
}

TEST(Phpunit, CountsAndColours)
{
    // The first line starts with "OK" but is not the plain success form. The counts are therefore
    // read from the "Tests:" line, and the skipped test stays visible.
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output("OK, but incomplete, skipped, or risky tests!\n"
                                                     "Tests: 4, Assertions: 6, Skipped: 1.\n"),
              "PHPUnit: 4 tests, 6 assertions, 1 skipped");
    // Failures counted but no "There was" heading: the counts still say so.
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output("FAILURES!\nTests: 3, Assertions: 3, Failures: 1.\n"),
              "PHPUnit: 3 tests, 3 assertions, 1 failures");
    // Two totals lines in one text are merged field by field. Failures are added, 2 + 1 = 3, while
    // tests are not, giving 7 and not 12. Assertions keep the 9 of the first line because the
    // second one does not mention them.
    auto c = cc::phpunit_cmd::parse_counts("Tests: 5, Assertions: 9, Failures: 2.\nTests: 7, Failures: 1.\n");
    EXPECT_EQ(c.tests, 7u);
    EXPECT_EQ(c.assertions, 9u);
    EXPECT_EQ(c.failures, 3u);
    std::string plain = fixture("phpunit_fail.txt");
    std::string coloured = plain;
    // The fixture must contain "ERRORS!": if it did not, find would return npos and replace would
    // throw std::out_of_range. The 7 is the length of that word, so the marker is swapped for the
    // same word wrapped in colour codes.
    size_t at = coloured.find("ERRORS!");
    coloured.replace(at, 7, "\x1b[37;41mERRORS!\x1b[0m");
    // Colour codes must not change the result, so both forms are compared with each other instead
    // of with a fixed text.
    EXPECT_EQ(cc::phpunit_cmd::filter_phpunit_output(coloured), cc::phpunit_cmd::filter_phpunit_output(plain));
}

// A failed subtest and its parent count separately: TestTotalWrong, TestTable/bad and TestTable
// make the 3 failures. A package is headed by the last part of its path, and lines that are not
// JSON events come at the end under their own heading.
TEST(GoTest, RecordedRuns)
{
    EXPECT_EQ(cc::go_cmd::filter_go_test_json(fixture("go_test_json_pass.txt")), "Go test: 1 passed in 1 packages");
    // go 1.19 prints a build failure as plain text: it is kept.
    EXPECT_EQ(cc::go_cmd::filter_go_test_json(fixture("go_test_json_fail.txt")),
              "Go test: 3 passed, 3 failed, 1 skipped in 2 packages\n\nstore (2 passed, 3 failed)\n"
              "  [FAIL] TestTotalWrong\n     store_test.go:13: computing\n     store_test.go:15: Total() = 4, want 5\n"
              "  [FAIL] TestTable/bad\n     store_test.go:23: unexpected value\n  [FAIL] TestTable\n\n"
              "Output outside the JSON events:\n  FAIL\texample.com/acme/broken [build failed]\n"
              "  # example.com/acme/broken [example.com/acme/broken.test]\n"
              "  broken/broken.go:3:23: undefined: undefinedName");
}

TEST(GoTest, BuildFailureEventsAndNoTests)
{
    // The compiler's output names no package, just an ImportPath. The fail event refers to that
    // same text in FailedBuild, and this link puts the message under package x/y. The "# x/y" line
    // is dropped, as the heading "y [build failed]" already says it.
    std::string ev =
        R"({"ImportPath":"x/y [x/y.test]","Action":"build-output","Output":"# x/y\n"})"
        "\n"
        R"({"ImportPath":"x/y [x/y.test]","Action":"build-output","Output":"./a.go:3: undefined: z\n"})"
        "\n"
        R"({"Action":"fail","Package":"x/y","FailedBuild":"x/y [x/y.test]"})"
        "\n";
    // The fail event names no test, yet it counts as one failure, so a package that does not build
    // cannot look like a run without failures.
    EXPECT_EQ(cc::go_cmd::filter_go_test_json(ev),
              "Go test: 0 passed, 1 failed in 1 packages\n\ny [build failed]\n  ./a.go:3: undefined: z");
    // A skip of a whole package, without a Test field, is not counted as a skipped test.
    EXPECT_EQ(cc::go_cmd::filter_go_test_json(R"({"Action":"skip","Package":"p"})"), "Go test: No tests found");
    // A repeated key makes the line invalid as an event. It is not dropped but shown as output
    // outside the events, and the pass it claims is not counted.
    EXPECT_EQ(cc::go_cmd::filter_go_test_json(R"({"Action":"pass","Action":"pass","Package":"p","Test":"T"})"),
              "Go test: No tests found\n\nOutput outside the JSON events:\n"
              "  {\"Action\":\"pass\",\"Action\":\"pass\",\"Package\":\"p\",\"Test\":\"T\"}");
}

TEST(GoTest, EventReaderIsStrictJson)
{
    using cc::go_cmd::read_event;
    auto e = read_event(R"( {"Action":"output","Test":"T","Output":"a\tb \u00e9\ud83d\ude00\n","Elapsed":1.5e3,)"
                        R"("Extra":{"x":[1,{"y":null}]},"Package":null} )");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "output");
    EXPECT_EQ(e->output, "a\tb \u00e9\U0001F600\n");
    // A field that is null reads as absent, not as an empty string.
    EXPECT_FALSE(e->package);
    // In order: a repeated key, text after the object, no Action, an Action that is not a string,
    // an Elapsed that is not a number, a trailing comma, an unknown escape, a number with a
    // leading zero, half of a surrogate pair, and a raw newline inside a string.
    for (const char* bad : {R"({"Action":"run","Action":"run"})", R"({"Action":"run"} x)", R"({"Test":"T"})",
                            R"({"Action":1})", R"({"Action":"run","Elapsed":"1"})", R"({"Action":"run",})",
                            R"({"Action":"r\x"})", R"({"Action":"run","Elapsed":01})", R"({"Action":"\ud800"})",
                            "{\"Action\":\"a\nb\"}"})
        EXPECT_FALSE(read_event(bad)) << bad;
    // An event may also be an array, with its fields found by position: the action is second, the
    // package third and the test fourth. An array that is too short is refused as a whole.
    auto arr = read_event(R"(["t","pass","p","T",null,0.1,null,null])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->test, "T");
    EXPECT_FALSE(read_event(R"(["t","pass"])"));
}

TEST(Mypy, GroupsCodesAndNotes)
{
    std::string out = cc::mypy_cmd::filter_mypy_output(fixture("mypy_errors.txt"));
    EXPECT_TRUE(out.starts_with("mypy: 5 errors in 2 files\nTop codes: assignment (2x), list-item (1x)")) << out;
    EXPECT_NE(out.find("app.py (4 errors)\n  L6: [assignment] Incompatible types in assignment"), std::string::npos);
    EXPECT_TRUE(out.ends_with("other.py (1 errors)\n  L2: [assignment] Incompatible types in assignment (expression "
                              "has type \"int\", variable has type \"str\")"))
        << out;
    EXPECT_EQ(cc::mypy_cmd::filter_mypy_output("Success: no issues found in 1 source file\n"),
              "mypy: No issues found");
    // A note before the first error has nothing to belong to and is placed ahead of the summary.
    // Later notes become hints of the error before them, even when they name another line, as
    // "hint two" does, or follow unrelated text. The line "x" is dropped, and the column in
    // "a.py:3:5" is not shown.
    EXPECT_EQ(cc::mypy_cmd::filter_mypy_output("b.py:1: note: early\na.py:3:5: error: Bad thing  [misc]\n"
                                               "a.py:3: note: hint one\nx\na.py:4: note: hint two\n"),
              "b.py:1: note: early\n\nmypy: 1 errors in 1 files\na.py (1 errors)\n  L3: [misc] Bad thing\n"
              "    hint one\n    hint two");
    // One character over the limit of 120: the message is cut to 117 characters plus "...". The
    // line number is too large to be held as an integer and is shown as L0, so the error itself is
    // not lost.
    std::string long_msg(121, 'm');
    EXPECT_NE(cc::mypy_cmd::filter_mypy_output("a.py:99999999999999999999: error: " + long_msg)
                  .find("  L0: " + std::string(117, 'm') + "..."),
              std::string::npos);
}

TEST(GitFilters, DiffAndLog)
{
    std::string diff = "diff --git a/old b/new\nindex 1..2 100644\n--- a/old\n+++ b/new\n@@ -1,2 +1,4 @@\n ctx\n"
                       "+one\n+two\n ctx2\n\\ No newline at end of file\n";
    EXPECT_EQ(cc::git_cmd::compact_diff(diff, 200), "\nnew\n  @@ -1,2 +1,4 @@\n  +one\n  +two\n   ctx2\n  +2 -0");
    std::string big = "diff --git a/f b/f\n@@ -0,0 +1,150 @@\n";
    // A single hunk of 150 added lines stays below the 200 passed in, but a hunk has its own
    // limit: 100 lines are shown and 50 reported as cut. The totals still count all 150.
    for (int i = 0; i < 150; ++i)
        big += "+line\n";
    std::string c = cc::git_cmd::compact_diff(big, 200);
    EXPECT_NE(c.find("  ... (50 lines truncated)\n  +150 -0\n" + std::string(cc::git_cmd::kFullDiffHint)),
              std::string::npos)
        << c;
    // The hint that follows a shortened diff must not contain the tool's name in lower case.
    EXPECT_EQ(c.find("condense"), std::string::npos);
    // Without a "b/" path in the header the file is shown as "unknown", and without changes there
    // is no totals line.
    EXPECT_EQ(cc::git_cmd::compact_diff("diff --git nothing\n", 200), "\nunknown");

    std::string log;
    for (int i = 1; i <= 60; ++i)
        log += "abc" + std::to_string(i) + " message\n";
    // The log now has 61 lines, so a limit of 50 leaves 11. This long line is among those left
    // out, and the width limit is therefore checked directly on truncate_line below.
    log += std::string(81, 'x') + "\n";
    std::string l = cc::git_cmd::filter_log_output(log, 50, 80);
    EXPECT_TRUE(l.ends_with("abc50 message\n\u2026 +11 more commits")) << l;
    // The dots count towards the width: 77 + 3 = 80. A line of exactly 80 characters is left
    // alone.
    EXPECT_EQ(cc::git_cmd::truncate_line(std::string(81, 'x'), 80), std::string(77, 'x') + "...");
    EXPECT_EQ(cc::git_cmd::truncate_line(std::string(80, 'x'), 80), std::string(80, 'x'));
}

TEST(PipeDetection, ChoosesByOutputShape)
{
    using namespace cc::pipe_cmd;
    // The detector returns the filter function itself, so two inputs are shown to be of the same
    // kind by comparing the functions returned for them.
    EXPECT_EQ(auto_detect_filter(fixture("cargo_test_pass.txt")), auto_detect_filter("test result: x passed;"));
    // "test result:" is not enough by itself; the text "passed;" is needed too.
    EXPECT_EQ(auto_detect_filter("test result: only"), identity_filter);
    // The shape "file:number:" fits both mypy and grep. A .py file with "error:" goes to mypy, and
    // the same line with a .txt file goes to grep.
    EXPECT_EQ(auto_detect_filter("a.py:3: error: x\n"), auto_detect_filter(fixture("mypy_errors.txt")));
    EXPECT_EQ(auto_detect_filter("a.txt:3: error: x\n"), grep_wrapper);
    // The matching line is the sixth one, or the fourth that is not blank, which is too late for
    // it to decide the filter.
    EXPECT_EQ(auto_detect_filter("\n\nx\ny\nz\na.txt:1:hit\n"), identity_filter);
    // The colon of the drive letter ends the first field, and what follows it is not a number.
    EXPECT_EQ(auto_detect_filter("C:\\src\\a.c:3:x\n"), identity_filter);
    // The second field is read as an unsigned number that may have a plus sign. A minus sign, an
    // empty field or a leading blank rules grep out.
    EXPECT_EQ(auto_detect_filter("f:+3:x\n"), grep_wrapper);
    for (const char* bad : {"f:-3:x\n", "f::x\n", "f: 3:x\n"})
        EXPECT_EQ(auto_detect_filter(bad), identity_filter) << bad;
    EXPECT_EQ(auto_detect_filter(R"({"numTotalTests": 1})"), vitest_wrapper);
    EXPECT_EQ(auto_detect_filter(R"({"Action":"run"})"), go_test_wrapper);
    // Three path-like lines are needed for a file listing. Two are too few, and one bare name
    // among the lines is enough to rule it out.
    EXPECT_EQ(auto_detect_filter("./a\nsrc/b\n/c\n"), find_wrapper);
    EXPECT_EQ(auto_detect_filter("./a\nsrc/b\n"), identity_filter);
    EXPECT_EQ(auto_detect_filter("./a\nsrc/b\n/c\nbare\n"), identity_filter);
    EXPECT_EQ(auto_detect_filter(fixture("phpunit_fail.txt")), auto_detect_filter(fixture("phpunit_pass.txt")));
    // The comparison above would also hold if both reports fell through to the identity filter, so
    // that case is excluded here.
    EXPECT_NE(auto_detect_filter(fixture("phpunit_pass.txt")), identity_filter);
    // A signature after the first 1024 bytes is not seen.
    EXPECT_EQ(auto_detect_filter(std::string(1100, 'x') + "\n=== test session starts"), identity_filter);
    // A multi-byte character across byte 1024 is left out of the sample.
    EXPECT_EQ(auto_detect_filter(std::string(1023, 'x') + "\xc3\xa9" + "=== test session starts"), identity_filter);
}

TEST(PipeWrappers, GrepAndFindListings)
{
    std::string grep;
    for (int i = 1; i <= 11; ++i)
        grep += "b.txt:" + std::to_string(i) + ":  hit " + std::to_string(i) + "  \n";
    grep += "a.txt:5:x\nnoise\n";
    // Files are sorted by name, so a.txt comes first although it was read last. Each file shows
    // ten hits at most, hence "+1" for the eleventh of b.txt. Hits are trimmed, their numbers are
    // right-aligned, and "noise" is not counted in the 12.
    EXPECT_EQ(cc::pipe_cmd::grep_wrapper(grep),
              "12 matches in 2F:\n\n[file] a.txt (1):\n     5: x\n\n[file] b.txt (11):\n     1: hit 1\n     2: hit 2\n"
              "     3: hit 3\n     4: hit 4\n     5: hit 5\n     6: hit 6\n     7: hit 7\n     8: hit 8\n     9: hit 9\n"
              "    10: hit 10\n  +1\n\n");
    // Text without a single match comes back unchanged.
    EXPECT_EQ(cc::pipe_cmd::grep_wrapper("no matches\n"), "no matches\n");
    // A bare name is listed under "./" and "/root" under "/", so each entry has a folder.
    EXPECT_EQ(cc::pipe_cmd::find_wrapper("bare\n/root\n./src/a.c\n./src/b.c\n"),
              "4 files in 3 dirs:\n\n/  (1)\n  root\n./  (1)\n  bare\n./src/  (2)\n  a.c\n  b.c\n");
    std::string dirs;
    // The zero padding makes the text order equal to the number order. With 21 folders and 20
    // shown, the last one printed is d19.
    for (int i = 0; i < 21; ++i)
        dirs += "d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "/f\n";
    EXPECT_TRUE(cc::pipe_cmd::find_wrapper(dirs).ends_with("d19/  (1)\n  f\n\n+1 more dirs\n"));
}

TEST(Vitest, ReportTextAndPassthrough)
{
    // The totals deliberately differ from the entries: three failures are claimed but one is
    // listed. This shows that the header takes its numbers from the num fields and does not count
    // the assertions.
    std::string report = R"({"numTotalTests":4,"numPassedTests":2,"numFailedTests":3,"numPendingTests":1,
      "testResults":[{"name":"/w/a.test.ts","assertionResults":[
         {"fullName":"a adds","status":"failed","failureMessages":["expected 2","received 3"]},
         {"fullName":"a ok","status":"passed","failureMessages":[]}]},
       {"name":"/w/b.test.ts","assertionResults":[
         {"fullName":"b skip","status":"skipped","failureMessages":[]}]}]})";
    // Progress lines before the JSON are skipped, and each failure message gets a line of its own.
    EXPECT_EQ(cc::pipe_cmd::vitest_wrapper("progress\r\nmore\r\n" + report),
              "PASS (2) FAIL (3) skipped (1)\n\n1. a adds\n   expected 2\n   received 3");
    std::string text = " FAIL  src/a.test.ts > adds\n  AssertionError: expected 2\n  at x\n"
                       "\x1b[32m Tests \x1b[0m 2 failed | 8 passed\n Duration  1.52s\n";
    // Without JSON the report is read from the text: colour codes are removed, the counts come
    // from the "Tests" line, and 1.52s becomes 1520ms.
    EXPECT_EQ(cc::pipe_cmd::vitest_wrapper(text),
              "PASS (8) FAIL (2)\n\n1.  FAIL  src/a.test.ts > adds\n   AssertionError: expected 2\n   at x\n\n"
              "Time: 1520ms");
    std::string plain(2100, 'y');
    std::string cut = cc::pipe_cmd::vitest_wrapper(plain);
    // Text that is no report is cut at 2000 characters, with both lengths stated. Shorter text
    // passes through unchanged.
    EXPECT_EQ(cut, std::string(2000, 'y') + "\n\n[CONDENSE:PASSTHROUGH] Output truncated (2100 chars \u2192 2000 chars)");
    EXPECT_EQ(cc::pipe_cmd::vitest_wrapper("short text"), "short text");
}

TEST(ParserHelpers, JsonObjectAndCompactSummary)
{
    namespace p = cc::parser;
    // The brace and the escaped quote inside the string must not end the object. The result keeps
    // the indent of its line but not the carriage return after it.
    EXPECT_EQ(p::extract_json_object("x\r\n  {\"a\": \"}\\\"\"}\r\ntail"), std::optional<std::string_view>("  {\"a\": \"}\\\"\"}"));
    // The object that holds numTotalTests is chosen, not the outer one around it.
    EXPECT_EQ(p::extract_json_object(R"({"outer": {"numTotalTests": 1}, "z": 2})"),
              std::optional<std::string_view>(R"({"numTotalTests": 1})"));
    EXPECT_FALSE(p::extract_json_object("{\"a\": 1"));
    // The limit counts characters, not bytes: three two-byte letters fit into a limit of 3.
    EXPECT_EQ(p::truncate_output("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
    EXPECT_EQ(p::truncate_output("\u00e9\u00e9\u00e9\u00e9", 3),
              "\u00e9\u00e9\u00e9\n\n[CONDENSE:PASSTHROUGH] Output truncated (4 chars \u2192 3 chars)");
    p::TestResult r;
    r.passed = 3;
    r.failed = 1;
    r.duration_ms = 1200;
    r.failures.push_back({"adds", "", "expected 2\nreceived 3\n", std::nullopt});
    EXPECT_EQ(p::format_compact(r), "PASS (3) FAIL (1)\n\n1. adds\n   expected 2\n   received 3\n\nTime: 1200ms");
    for (int i = 0; i < 6; ++i)
        r.failures.push_back({"t", "", "", std::nullopt});
    r.duration_ms.reset();
    // The list now has 1 + 6 = 7 entries, five of them shown. The remainder is taken from the
    // length of the list, not from r.failed, which is still 1. Without a duration the "Time" line
    // is left out.
    EXPECT_TRUE(p::format_compact(r).ends_with("5. t\n\n... +2 more failures"));
}
