/*
 * Runs real commands through the shell tool and checks the answer, the time taken and the
 * processes left behind. Each test that runs commands has its own temporary folder as workspace,
 * and process state is read from /proc, so the tests need Linux. The time limits are far below the
 * 30 second sleeps, so meeting them shows that a command was stopped and did not simply finish.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "tools/exec.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

// Alive and not a zombie waiting for a reaper.
bool running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // No stat file means the process is gone.
    if (!std::getline(in, stat))
        return false;
    // The program name stands in parentheses and may itself contain ")", so the last one is
    // sought. In "42 (a) b) S 1" the state letter S is two places after it.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ShellTool, OutputsAndFailures)
{
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    EXPECT_EQ(t.run_bash_sync("   ", std::nullopt).rfind("Error: run_bash was called with an empty `command`", 0), 0u);
    EXPECT_EQ(t.run_bash_sync("true", std::nullopt), "(no output)");
    EXPECT_EQ(t.run_bash_sync("pwd", std::nullopt), dir.path().string() + "\n");
    auto failed = t.run_bash_sync("echo out; echo err >&2; exit 3", std::nullopt);
    EXPECT_EQ(failed.rfind("out\n", 0), 0u) << failed;
    EXPECT_NE(failed.find("err\n"), std::string::npos) << failed;
    EXPECT_TRUE(failed.ends_with("\nExit code: 3")) << failed;
}

TEST(ShellTool, TimeoutKillsTheTree)
{
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    auto pidfile = dir.path() / "child.pid";
    auto start = std::chrono::steady_clock::now();
    // `wait` keeps the shell itself busy until the one second limit; without it the shell would
    // exit at once and no timeout would occur.
    auto out = t.run_bash_sync("sleep 30 & echo $! > child.pid; wait", 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(out.find("Command timed out and was killed."), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(10));
    std::ifstream in(pidfile);
    pid_t child = 0;
    in >> child;
    // Without a pid the last check would pass for nothing, as /proc/0/stat does not exist.
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(running(child)) << "background child survived";
}

TEST(ShellTool, InterruptStopsAndRefusesLaterCalls)
{
    test::TempDir dir;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m").with_interrupt(flag);
    std::thread stopper([&] {
        // The delay lets the command start first; a flag already set gives the refusal tested at
        // the end, not the abort message.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flag->store(true);
    });
    auto start = std::chrono::steady_clock::now();
    auto out = t.run_bash_sync("sleep 30", std::nullopt);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(out.find("Command aborted by the user (session stopped)."), std::string::npos) << out;
    // The flag stays set, so a later call is refused with a different text.
    EXPECT_EQ(t.run_bash_sync("echo hi", std::nullopt), "Error: run aborted \u2014 the user stopped the session.");
}

TEST(ShellTool, ShellEscape)
{
    EXPECT_EQ(exec::shell_escape(""), "''");
    EXPECT_EQ(exec::shell_escape("feature/x-1.2_b@c:d+e"), "feature/x-1.2_b@c:d+e");
    EXPECT_EQ(exec::shell_escape("a b"), "'a b'");
    // A quote cannot be escaped inside single quotes, so the text is closed, given \' and opened
    // again.
    EXPECT_EQ(exec::shell_escape("it's"), "'it'\\''s'");
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    std::string nasty = "a'b $(x) \"c\"";
    // A round trip through the real shell: an expanded $(x) or a lost quote would change the
    // output, and `printf %s` adds no newline.
    EXPECT_EQ(t.run_bash_sync("printf %s " + exec::shell_escape(nasty), std::nullopt), nasty);
}

}  // namespace
}  // namespace pelunox::tools
