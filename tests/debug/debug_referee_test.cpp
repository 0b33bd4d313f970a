// The debug engine's parts that a debug-mode turn relies on: reading the
// test runner's outcome, rendering issue reports, restoring the workspace
// snapshot (never outside the workspace), and judging a fix.

#include <gtest/gtest.h>

#include "debug/referee.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;

// Covers the way from a runner's text to a verdict on a change. parse_pytest_output gives counts
// and cases, cluster_test_run makes issues of them, and to_prompt prints one line for each up to a
// limit. Restoring is tried on a real folder tree with a symlink in it, and verify_fix really runs
// the small project's tests, so pytest has to be available. The verify_fix calls must keep their
// order, because the first leaves the baseline in the store that the later ones are compared with.
TEST(DebugOracle, ReadsThePytestSummary)
{
    const std::string output =
        "F.sE\n=========================== short test summary info ============================\n"
        "PASSED tests/test_a.py::test_ok\n"
        "FAILED tests/test_a.py::test_add - assert -1 == 5\n"
        "ERROR tests/test_b.py::test_db - fixture 'db' not found\n"
        "SKIPPED [1] tests/test_a.py:9: later\n"
        "1 failed, 1 passed, 1 skipped, 1 error in 0.03s\n";
    TestRunResult r = parse_pytest_output(output, 1);
    EXPECT_EQ(r.passed, 1u);
    // The closing line says 1 failed and 1 error; errors count as failures, which makes 2.
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.skipped, 1u);
    // The skipped entry is a case as well, so there are four, of which the failure and the error
    // become issues below.
    ASSERT_EQ(r.cases.size(), 4u);
    EXPECT_EQ(r.cases[1], (TestCase{"tests/test_a.py::test_add", "failed", "assert -1 == 5"}));
    EXPECT_EQ(r.cases[2], (TestCase{"tests/test_b.py::test_db", "error", "fixture 'db' not found"}));

    IssueReport report = cluster_test_run(r);
    ASSERT_EQ(report.issues.size(), 2u);
    // The test id is split at "::" into title and file, and an error is shown under the same kind
    // as a failure.
    EXPECT_EQ(report.to_prompt(20),
              "test-failure \u00b7 test_add \u00b7 tests/test_a.py \u00b7 assert -1 == 5 (\u00d71)\n"
              "test-failure \u00b7 test_db \u00b7 tests/test_b.py \u00b7 fixture 'db' not found (\u00d71)");
    // Cutting at the first line break drops the one issue that is shown and leaves the line that
    // counts the rest.
    EXPECT_EQ(report.to_prompt(1).substr(report.to_prompt(1).find('\n') + 1), "\u2026 and 1 more");
    EXPECT_EQ(IssueReport{}.to_prompt(20), "");

    // A runner that failed without naming a test is an issue of its own.
    TestRunResult broken = parse_pytest_output("ImportError while loading conftest\n", 4);
    IssueReport r2 = cluster_test_run(broken);
    ASSERT_EQ(r2.issues.size(), 1u);
    EXPECT_EQ(r2.issues[0].kind, "test-run");
}

TEST(DebugSnapshot, RestoreWritesOnlyInsideTheWorkspace)
{
    pelunox::test::TempDir dir;
    auto root = dir.path() / "ws";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dir.path() / "elsewhere");
    // By its text "link/escape.txt" stays inside the workspace; the file would land in "elsewhere"
    // only because the link is followed. Comparing path strings alone would not notice it.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", root / "link");

    // The forms are a step to the parent, an absolute path, a path that goes down one folder and
    // up two, a path through the symlink, and an empty one.
    for (const std::string bad : {"../escape.txt", "/tmp/escape.txt", "a/../../escape.txt", "link/escape.txt", ""}) {
        WorkspaceSnapshot snap;
        // The good file stands first on purpose: a restore that checked and wrote file by file
        // would already have left ok.txt behind.
        snap.files = {{"ok.txt", "fine"}, {bad, "evil"}};
        auto r = restore_snapshot(root, snap);
        EXPECT_FALSE(r) << bad;
        // Nothing at all is written when one path is refused.
        EXPECT_FALSE(std::filesystem::exists(root / "ok.txt")) << bad;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));

    WorkspaceSnapshot good;
    // src/deep does not exist yet, so the restore has to create parent folders. The result is the
    // number of files written.
    good.files = {{"src/deep/a.py", "x = 1\n"}, {"b.txt", "b"}};
    auto r = restore_snapshot(root, good);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 2u);
    EXPECT_EQ(read_text(root / "src/deep/a.py"), "x = 1\n");
}

TEST(DebugReferee, JudgesAFixAgainstTheBaseline)
{
    pelunox::test::TempDir dir;
    auto root = dir.path() / "ws";
    write_text(root / "pyproject.toml", "[project]\nname = \"m\"\nversion = \"0\"\n");
    // twice(3) gives 3 + 2 = 5 where the test wants 6, so the project starts with one failing
    // test.
    write_text(root / "m.py", "def twice(x):\n    return x + 2\n");
    write_text(root / "tests/test_m.py", "from m import twice\n\n\ndef test_twice():\n    assert twice(3) == 6\n");
    auto toolchain = detect(root);
    ASSERT_TRUE(toolchain);
    // The parent holds just the ws folder and no marker of its own, so detection does not search
    // downwards.
    EXPECT_FALSE(detect(dir.path()));
    DebugStore store = DebugStore::for_workspace(dir.path() / "data", root);

    // Without a baseline nothing is judged.
    VerifyVerdict first = verify_fix(store, *toolchain, root);
    // With nothing to compare against, the verdict is neither a pass nor a proven failure, hence
    // both flags. The same call records the failing run and the files as the baseline.
    EXPECT_FALSE(first.passed);
    EXPECT_TRUE(first.inconclusive);

    // Now twice(3) is 6, so the test that failed in the baseline passes and m.py is the one file
    // that differs.
    write_text(root / "m.py", "def twice(x):\n    return x * 2\n");
    VerifyVerdict fixed = verify_fix(store, *toolchain, root);
    EXPECT_TRUE(fixed.passed) << fixed.summary();
    EXPECT_EQ(fixed.summary(),
              "VERIFY: PASS \u2014 1 fixed, 0 regressed, 0 new failures\nchanged files: m.py\n"
              "  FIXED tests/test_m.py::test_twice");

    // Editing the test instead of the code is flagged.
    write_text(root / "m.py", "def twice(x):\n    return x + 2\n");
    // The code is back to returning 5 and the test now asks for 5. The run would pass without any
    // repair, which is why a changed test file has to be named in the summary.
    write_text(root / "tests/test_m.py", "from m import twice\n\n\ndef test_twice():\n    assert twice(3) == 5\n");
    VerifyVerdict cheat = verify_fix(store, *toolchain, root);
    EXPECT_NE(cheat.summary().find("audit flags: test file changed: tests/test_m.py"), std::string::npos)
        << cheat.summary();
}

}  // namespace
}  // namespace pelunox::debug
