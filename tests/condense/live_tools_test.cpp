// The condenser on the output of the real programs, run through the agent's
// runner on small projects made here. A test whose program is not installed
// is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include "condense/runner.hpp"
#include "condense/support.hpp"

namespace cc = pelunox::condense;
using condense_test::TempDir;
using condense_test::write_file;

namespace {

// Looks only in /usr/bin and not along PATH, so a program installed elsewhere counts as absent and
// its test is skipped. The pytest and mypy commands below put /usr/bin first in PATH, so the copy
// found here is preferred.
bool installed(const char* program)
{
    return ::access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0;
}

// Passes false for the raw flag, so the text is what the condenser makes of the run. A runner
// error is turned into text too, so a failed start shows up in the message of the next assertion
// instead of needing a check at each call.
std::string condensed(const std::string& cmd, const std::filesystem::path& cwd)
{
    auto r = cc::run_bash_command(cmd, false, cwd, 120);
    return r ? cc::format_output(*r) : "Error: " + r.error().message();
}

}  // namespace

TEST(LiveTools, GitLogAndDiff)
{
    if (!installed("git"))
        GTEST_SKIP() << "git is not installed";
    // The committer time grows by one second per commit, which gives the log a fixed order, newest
    // first.
    TempDir repo;
    // Sixty commits in one go, each changing f.txt.
    std::string setup = "git init -q -b main . && for i in $(seq 1 60); do printf 'commit refs/heads/main\\n"
                        "committer T <t@example.com> %d +0000\\ndata <<EOT\\nchange %d\\nEOT\\n"
                        "M 644 inline f.txt\\ndata <<EOT\\n%d\\nEOT\\n\\n' $((1700000000+i)) $i $i; done | "
                        "git fast-import --quiet && git checkout -q -f main";
    // Raw mode keeps standard error apart from the output, so a failed setup can print it here.
    auto made = cc::run_bash_command(setup, true, repo.path(), 120);
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error().message());
    std::string log = condensed("git log --oneline", repo.path());
    // Fifty lines are kept: changes 60 down to 11, newest first. The other ten are only counted.
    EXPECT_TRUE(log.ends_with("change 11\n\u2026 +10 more commits")) << log;

    std::string big;
    for (int i = 0; i < 300; ++i)
        big += "line " + std::to_string(i) + "\n";
    write_file(repo.path() / "f.txt", big);
    std::string diff = condensed("git diff", repo.path());
    EXPECT_TRUE(diff.starts_with("\nf.txt\n  @@")) << diff;
    EXPECT_NE(diff.find("[full diff: git --no-pager diff"), std::string::npos) << diff;
    // The command the hint names shows the whole diff.
    std::string full = condensed("git --no-pager diff", repo.path());
    // The last added line appears only if nothing was cut from the end.
    EXPECT_NE(full.find("+line 299"), std::string::npos);
}

TEST(LiveTools, Pytest)
{
    if (!installed("pytest-3"))
        GTEST_SKIP() << "python3-pytest is not installed";
    TempDir proj;
    write_file(proj.path() / "tests" / "test_a.py",
               "def test_ok():\n    assert True\n\ndef test_bad():\n    assert 1 + 1 == 3\n");
    write_file(proj.path() / "tests" / "test_b.py", "import not_a_module_here\n\ndef test_x():\n    pass\n");
    // Names the one file, so the broken import in test_b.py is not collected and the counts stay
    // at one pass and one failure.
    std::string out = condensed("PATH=/usr/bin:$PATH pytest -p no:cacheprovider tests/test_a.py", proj.path());
    EXPECT_TRUE(out.starts_with("Pytest: 1 passed, 1 failed\n\nFailures:\n1. [FAIL] test_bad\n")) << out;
    EXPECT_TRUE(out.ends_with("Exit code: 1")) << out;
    // Over the whole folder the import error stops pytest at collection. No test runs, hence 0
    // passed and 0 failed, and pytest exits with 2 instead of 1.
    std::string coll = condensed("PATH=/usr/bin:$PATH pytest -p no:cacheprovider tests", proj.path());
    EXPECT_TRUE(coll.starts_with("Pytest: 0 passed, 0 failed, 1 errors")) << coll;
    EXPECT_TRUE(coll.ends_with("Exit code: 2")) << coll;
}

TEST(LiveTools, Mypy)
{
    if (!installed("mypy"))
        GTEST_SKIP() << "mypy is not installed";
    TempDir proj;
    std::string src;
    // Twelve wrong assignments plus the wrong return below give the 13 errors and the two code
    // counts expected.
    for (int i = 0; i < 12; ++i)
        src += "v" + std::to_string(i) + ": int = \"text number " + std::to_string(i) + " that is not an int\"\n";
    src += "def f(x: int) -> str:\n    return x\n";
    write_file(proj.path() / "app.py", src);
    // Neither run state nor cache is reused, so the result depends on app.py alone.
    std::string out = condensed("PATH=/usr/bin:$PATH mypy --no-incremental --cache-dir=/dev/null app.py", proj.path());
    EXPECT_TRUE(out.starts_with("mypy: 13 errors in 1 files\nTop codes: assignment (12x), return-value (1x)")) << out;
    EXPECT_TRUE(out.ends_with("Exit code: 1")) << out;
}

TEST(LiveTools, Phpunit)
{
    if (!installed("phpunit"))
        GTEST_SKIP() << "phpunit is not installed";
    TempDir proj;
    write_file(proj.path() / "CartTest.php",
               "<?php\nuse PHPUnit\\Framework\\TestCase;\nfinal class CartTest extends TestCase {\n"
               "  public function testOk(): void { $this->assertTrue(true); }\n"
               "  public function testBad(): void { $this->assertSame(0, 1); }\n}\n");
    std::string out = condensed("phpunit --colors=never CartTest.php", proj.path());
    // Both tests make one assertion and only testBad fails: 2 tests, 2 assertions, 1 failure.
    EXPECT_TRUE(out.starts_with("PHPUnit: 2 tests, 2 assertions, 1 failures\n\n1) CartTest::testBad\n")) << out;
    EXPECT_TRUE(out.ends_with("Exit code: 1")) << out;
}
