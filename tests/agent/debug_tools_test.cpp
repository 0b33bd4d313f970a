// The debug tools through the native dispatcher and as code-action calls, on
// a small Python project run by the real pytest.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "exec_fixture_test.hpp"

#include <thread>

namespace pelunox::agent::testing {
namespace {

using executor::Value;

void write_project(const std::filesystem::path& root)
{
    using pelunox::test::write_text;
    write_text(root / "pyproject.toml",
               "[project]\nname = \"calc\"\nversion = \"0\"\n\n[tool.pytest.ini_options]\npythonpath = [\".\"]\n");
    write_text(root / "calc.py", "def add(a, b):\n    return a - b\n");
    write_text(root / "tests/test_calc.py", "from calc import add\n\n\ndef test_add():\n    assert add(2, 3) == 5\n\n\n"
                                            "def test_zero():\n    assert add(0, 0) == 0\n");
}

TEST(DebugTools, NativeCallsOnARealProject)
{
    ExecFixture f;
    write_project(f.work);

    auto tests = f.call("run_tests", "");
    // pytest's quiet summary counts the passing test too, and the failure's
    // traceback names where it failed.
    EXPECT_EQ(tests.observation, "tests: 1 passed, 1 failed, 0 skipped (exit 1)\n"
                                 "test-failure \u00b7 tests/test_calc.py::test_add \u00b7 tests/test_calc.py:5 \u00b7 assert -1 == 5 "
                                 "(\u00d71)");
    auto one = f.call("run_tests", R"({"target":"  tests/test_calc.py::test_zero "})");
    EXPECT_EQ(one.observation, "tests: 1 passed, 0 failed, 0 skipped (exit 0)\nno issues found");
    auto option = f.call("run_tests", R"({"target":"--collect-only"})");
    EXPECT_EQ(option.observation,
              "run_tests: a target may not begin with \"-\" (it would be read as an option): --collect-only");

    // The failures run_tests just recorded are ranked.
    EXPECT_TRUE(f.call("rank_suspects", "").observation.starts_with("tests/test_calc.py:5:"))
        << f.call("rank_suspects", "").observation;
    EXPECT_EQ(f.call("debug_revert", "").observation,
              "no snapshot to revert from \u2014 run `debug_snapshot` or start a debug run first");
    EXPECT_EQ(f.call("debug_snapshot", "").observation, "snapshot of 3 files captured");
    pelunox::test::write_text(f.work / "calc.py", "broken");
    EXPECT_EQ(f.call("debug_revert", "").observation, "reverted 3 files from snapshot");
    EXPECT_EQ(f.call("debug_revert", "").observation, "reverted 3 files from snapshot");  // again
    EXPECT_EQ(pelunox::test::read_text(f.work / "calc.py"), "def add(a, b):\n    return a - b\n");

    EXPECT_EQ(f.call("verify_fix", "").observation,
              "VERIFY: FAIL \u2014 0 fixed, 0 regressed, 0 new failures\nchanged files: none\n"
              "audit flags: no baseline yet \u2014 baseline captured, make edits then run verify_fix again");
    pelunox::test::write_text(f.work / "calc.py", "def add(a, b):\n    return a + b\n");
    EXPECT_TRUE(f.call("verify_fix", "").observation.starts_with("VERIFY: PASS \u2014 1 fixed, 0 regressed"));

    auto found = f.call("issues_find", R"({"budget":0})");
    EXPECT_TRUE(found.observation.starts_with("issues (")) << found.observation;
    EXPECT_NE(found.observation.find("\n\noracle learning (which probe pays):\n"), std::string::npos);
    EXPECT_TRUE(f.call("coverage_report", "").observation.starts_with("coverage gaps (")) ;
}

TEST(DebugTools, AnInterruptEndsTheRunningTests)
{
    ExecFixture f;
    write_project(f.work);
    pelunox::test::write_text(f.work / "tests/test_slow.py",
                              "import os, time\n\n\ndef test_slow():\n"
                              "    open('slow.pid', 'w').write(str(os.getpid()))\n    time.sleep(60)\n");
    std::thread stopper([&] {
        for (int i = 0; i < 200 && !std::filesystem::exists(f.work / "slow.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.env.interrupt.cancel();  // the turn is interrupted
    });
    auto started = std::chrono::steady_clock::now();
    auto r = f.call("run_tests", "");
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(r.observation.starts_with("tests: ")) << r.observation;
    std::string pid = pelunox::test::read_text(f.work / "slow.pid");
    ASSERT_FALSE(pid.empty());
    std::string stat = pelunox::test::read_text("/proc/" + pid + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;  // gone, or a zombie awaiting init
}

TEST(DebugTools, WithoutAWorkspaceOrAToolchain)
{
    ExecFixture f;
    for (const char* tool :
         {"run_tests", "issues_find", "rank_suspects", "coverage_report", "verify_fix", "debug_snapshot", "debug_revert"})
        EXPECT_EQ(f.call(tool, "").observation,
                  "no recognized toolchain in this workspace (Cargo.toml / pyproject.toml / package.json / go.mod / "
                  "pom.xml)")
            << tool;
    f.rebuild(tools::Tools::make(tools::ToolContext{}, services::make_turn_services(f.state), "s1", "m1"));
    for (const char* tool :
         {"run_tests", "issues_find", "rank_suspects", "coverage_report", "verify_fix", "debug_snapshot", "debug_revert"})
        EXPECT_EQ(f.call(tool, "").observation, "debug tools need a working directory") << tool;

    // A Maven project is one the engine knows (diag_check does not).
    pelunox::test::write_text(f.work / "pom.xml", "<project/>");
    auto plain = tools::Tools::make(tools::ToolContext{f.work, std::nullopt}, services::make_turn_services(f.state),
                                    "s1", "m1");
    EXPECT_TRUE(plain.debug_engine());
}

TEST(DebugTools, CodeActionCalls)
{
    ExecFixture f;
    write_project(f.work);
    CodeToolContext ctx;
    ctx.tools = std::make_shared<tools::Tools>(tools::Tools::make(tools::ToolContext{f.work, std::nullopt},
                                                                  services::make_turn_services(f.state), "s1", "m1"));
    ctx.services = services::make_turn_services(f.state);
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    auto text = [&](const std::string& name, std::vector<Value> args, executor::KeywordArgs kwargs = {}) {
        auto r = code_tool_call(ctx, name, std::move(args), std::move(kwargs));
        EXPECT_TRUE(r && r->is_str()) << name;
        return r && r->is_str() ? r->str_value() : std::string();
    };
    // The positional target wins over the keyword.
    executor::KeywordArgs kw;
    kw.emplace_back("target", Value::str("tests/test_calc.py::test_add"));
    EXPECT_EQ(text("run_tests", {Value::str("tests/test_calc.py::test_zero")}, kw),
              "tests: 1 passed, 0 failed, 0 skipped (exit 0)\nno issues found");
    EXPECT_TRUE(text("run_tests", {Value::integer(3)}, kw).starts_with("tests: 0 passed, 1 failed"));
    EXPECT_EQ(text("debug_snapshot", {Value::str("ignored")}), "snapshot of 3 files captured");
}

}  // namespace
}  // namespace pelunox::agent::testing
