// The oracle command runner with real programs: output and exit code, the
// time limit (nothing of the command's group left behind), a failed start,
// the environment, and bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "debug/oracles/runner.hpp"
#include "platform/confine.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug::oracles {
namespace {

using namespace std::chrono_literals;

// Running or stopped; a zombie waiting for its new parent to reap it has
// ended already.
bool process_alive(pid_t pid)
{
    std::string stat = pelunox::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(DebugRunner, OutputExitCodeAndStart)
{
    pelunox::test::TempDir dir;
    CommandOutcome o = run_command({"sh", "-c", "printf a; printf b >&2; exit 3"}, dir.path(), {5});
    EXPECT_EQ(o.stdout_text, "a");
    EXPECT_EQ(o.stderr_text, "b");
    EXPECT_EQ(o.exit_code, 3);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.combined(), "a\nb");

    CommandOutcome missing = run_command({"no-such-program-xyz", "--flag", "x"}, dir.path(), {5});
    EXPECT_TRUE(missing.stderr_text.starts_with("cannot start `no-such-program-xyz --flag x`: ")) << missing.stderr_text;
    EXPECT_FALSE(missing.exit_code);
    EXPECT_FALSE(missing.timed_out);
    EXPECT_EQ(missing.combined(), "\n" + missing.stderr_text);

    CommandOutcome env = run_command_with_env({"sh", "-c", "echo \"$NO_COLOR $TZ\"; printf '\\377x'"}, dir.path(), {5},
                                              std::pair{std::string("TZ"), std::string("Pacific/Kiritimati")});
    EXPECT_EQ(env.stdout_text, "1 Pacific/Kiritimati\n\xEF\xBF\xBDx");
    CommandOutcome colour = run_command_with_env({"sh", "-c", "echo $NO_COLOR"}, dir.path(), {5},
                                                 std::pair{std::string("NO_COLOR"), std::string("0")});
    EXPECT_EQ(colour.stdout_text, "0\n");  // the caller's variable wins
}

TEST(DebugRunner, AProjectsTestsRunConfined)
{
    // A project's tests are the project's code, run on the model's behalf:
    // a folder hidden from the model's processes is hidden from them too.
    pelunox::test::TempDir hidden, work;
    pelunox::test::write_text(hidden.path() / "secret.txt", "kept-away");
    struct Undo {
        ~Undo() { platform::confine::configure({}); }
    } undo;
    auto status = platform::confine::configure({{hidden.path()}, {}, {}});
    if (!status.files)
        GTEST_SKIP() << "the kernel cannot hide folders here: " << status.reason;
    CommandOutcome o = run_command({"cat", (hidden.path() / "secret.txt").string()}, work.path(), {20});
    EXPECT_EQ(o.stdout_text.find("kept-away"), std::string::npos) << o.combined();
    EXPECT_NE(o.exit_code, 0);
}

TEST(DebugRunner, TimeLimitEndsTheWholeGroup)
{
    pelunox::test::TempDir dir;
    auto pidfile = dir.path() / "pids";
    auto started = std::chrono::steady_clock::now();
    // A child that ignores SIGTERM and a grandchild in the same group.
    CommandOutcome o = run_command({"sh", "-c", "trap '' TERM; sleep 30 & echo $$ $! > " + pidfile.string() + "; wait"},
                                   dir.path(), {2});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(o.timed_out);
    EXPECT_EQ(o.stderr_text, "command timed out after 2s");
    EXPECT_FALSE(o.exit_code);
    EXPECT_LT(took, 10s);
    std::string pids = pelunox::test::read_text(pidfile);
    pid_t shell = 0, sleeper = 0;
    ASSERT_EQ(std::sscanf(pids.c_str(), "%d %d", &shell, &sleeper), 2) << pids;
    // The group was sent its kill before the run returned; on a busy machine
    // the last of it may take a moment to die.
    auto ended = [](pid_t pid) {
        for (int i = 0; i < 200 && process_alive(pid); ++i)
            std::this_thread::sleep_for(10ms);
        return !process_alive(pid);
    };
    EXPECT_TRUE(ended(shell));
    EXPECT_TRUE(ended(sleeper));

    // A cancel stops it the same way, long before its limit.
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    started = std::chrono::steady_clock::now();
    CommandOutcome stopped = run_command({"sleep", "30"}, dir.path(), {60, {&cancel}});
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(stopped.exit_code);
}

}  // namespace
}  // namespace pelunox::debug::oracles
