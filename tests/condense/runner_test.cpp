// The agent's shell command runner, on the real shell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "condense/runner.hpp"
#include "condense/support.hpp"

namespace cc = pelunox::condense;
using condense_test::EnvVar;
using condense_test::TempDir;
using namespace std::chrono_literals;

namespace {
// Raw by default, so these checks see the runner without the condenser. The limit of 30 seconds
// keeps a hanging command from blocking the whole suite.
std::string run_text(const std::string& cmd, bool raw = true, std::optional<uint64_t> timeout = 30)
{
    auto r = cc::run_bash_command(cmd, raw, std::nullopt, timeout);
    return r ? cc::format_output(*r) : "Error: " + r.error().message();
}
}  // namespace

TEST(FormatOutput, Table)
{
    struct Case {
        // The values are, in order: output, standard error, exit code, timed out, cancelled. The
        // parts that are present are joined by one line feed each, so "a\n" and "b\n" end up with
        // an empty line between them, while "b" without one is followed directly by the exit code.
        // A killed command has no exit code and gets a sentence instead. The byte 0xff is not
        // valid UTF-8 and is replaced.
        cc::BashResult r;
        const char* text;
    } cases[] = {
        {{"", "", 0, false, false}, "(no output)"},
        {{"", "", 3, false, false}, "Exit code: 3"},
        {{"a\n", "b\n", 1, false, false}, "a\n\nb\n\nExit code: 1"},
        {{"", "b", 1, false, false}, "b\nExit code: 1"},
        {{"so far", "", std::nullopt, true, false}, "so far\nCommand timed out and was killed."},
        {{"", "", std::nullopt, false, true}, "Command aborted by the user (session stopped)."},
        {{"x\xff", "", 0, false, false}, "x\ufffd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cc::format_output(c.r), c.text);
}

TEST(Runner, ExitCodesAndStreams)
{
    EXPECT_EQ(run_text("true"), "(no output)");
    EXPECT_EQ(run_text("exit 3"), "Exit code: 3");
    EXPECT_EQ(run_text("echo a; echo b >&2; exit 1"), "a\n\nb\n\nExit code: 1");
    // An exit code of 0 is not mentioned, and an empty stream adds no separator.
    EXPECT_EQ(run_text("echo b >&2"), "b\n");
    EXPECT_EQ(run_text("read x || echo eof"), "eof\n");  // standard input is the null device
    auto r = cc::run_bash_command("echo out; echo err >&2", false, std::nullopt, 30);
    ASSERT_TRUE(r);
    // In condensed mode standard error is appended to the output and its own field stays empty,
    // unlike in raw mode.
    EXPECT_EQ(r->output, "out\n\nerr\n");
    EXPECT_TRUE(r->stderr_bytes.empty());
    TempDir dir;
    auto in_dir = cc::run_bash_command("pwd", true, dir.path(), 30);
    ASSERT_TRUE(in_dir);
    EXPECT_EQ(in_dir->output, dir.path().string() + "\n");
    auto bad = cc::run_bash_command("pwd", true, dir.path() / "missing", 30);
    // A missing working folder is an error of the call itself, not a result with an exit code.
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("does not exist"), std::string::npos);
    // Kept last in the test: the override lasts to the end of the scope, and a run started after
    // it would fail as well.
    EnvVar shell("PELUNOX_SHELL", "/nonexistent/shell");
    EXPECT_FALSE(cc::run_bash_command("true", true, std::nullopt, 30));
}

TEST(Runner, TimeLimitAndCancelKillTheTree)
{
    TempDir dir;
    // The file appears only if the grandchild outlives the kill. Because setsid takes it out of
    // the shell's process group, a signal sent to that group alone would not reach it.
    auto marker = dir.path() / "survivor";
    // A grandchild in a session of its own would write the marker later.
    std::string cmd = "echo started; setsid sh -c 'sleep 2; touch " + marker.string() + "' & sleep 30";
    auto t0 = std::chrono::steady_clock::now();
    auto r = cc::run_bash_command(cmd, true, std::nullopt, 0);  // 0 acts as 1 second
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code);
    EXPECT_LT(took, 10s);  // far below the 30 s the tree would have run
    EXPECT_EQ(cc::format_output(*r), "started\n\nCommand timed out and was killed.");

    // Atomic because the canceller thread writes it while the runner reads it through the
    // callback.
    std::atomic<bool> flag{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        flag = true;
    });
    cc::RunBashOptions opts;
    opts.cancelled = [&] { return flag.load(); };
    t0 = std::chrono::steady_clock::now();
    // The time limit is far above the 10 seconds allowed below, so an early end can come from the
    // cancel alone.
    auto c = cc::run_bash_command("sleep 30 & sleep 30", true, std::nullopt, 60, opts);
    // Joined before the assertion, which returns from the test on failure; destroying a thread
    // that is still joinable would end the whole program.
    canceller.join();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->cancelled);
    EXPECT_FALSE(c->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(cc::format_output(*c), "Command aborted by the user (session stopped).");

    // The grandchild of the first command would write the marker 2 seconds after its start.
    // Waiting 2.5 seconds here gives a survivor enough time to show itself.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a process of the tree survived the kill";
}

TEST(Runner, BackgroundHolderIsDrainedThenKilled)
{
    // The shell exits at once; a background child keeps standard output open.
    auto t0 = std::chrono::steady_clock::now();
    auto r = cc::run_bash_command("echo hi; sleep 30 &", true, std::nullopt, 60);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    // The shell's own exit code is kept even though the background child had to be killed.
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->output, "hi\n");
    // The runner goes on reading for about 2 seconds after the shell has ended, so late output of
    // a background child is not lost.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);  // far below the 30 s the tree would have run
}

TEST(Runner, CondensedModeAndSwitch)
{
    TempDir dir;
    std::string lines;
    // The lines have the path:number:text form of a match list, so the cat below would be
    // condensed if the text alone decided.
    for (int i = 1; i <= 30; ++i)
        lines += "src/very/long/path/module.rs:" + std::to_string(i) + ":    let value = compute();\n";
    condense_test::write_file(dir.path() / "notes.txt", lines);
    // A file's text comes back as it is, even when it looks like a match list.
    auto cat = cc::run_bash_command("cat notes.txt", false, dir.path(), 30);
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->output, lines);
    // A search is condensed, standard error included after a line feed.
    auto grep = cc::run_bash_command("grep -Hn compute notes.txt; echo warn >&2", false, dir.path(), 30);
    ASSERT_TRUE(grep);
    EXPECT_TRUE(grep->output.starts_with("30 matches in 1F:")) << grep->output;
    EXPECT_TRUE(grep->stderr_bytes.empty());

    // With condensing on, prepare gives a value for the plain printf and none for cargo test. With
    // the switch off it gives one for cargo test too.
    EXPECT_TRUE(cc::prepare("printf x"));
    EXPECT_FALSE(cc::prepare("cargo test"));
    // Upper and lower case are treated alike.
    for (const char* off : {"OFF", "False", "0", "no"}) {
        EnvVar v("PELUNOX_CONDENSE", off);
        EXPECT_FALSE(cc::enabled()) << off;
        EXPECT_TRUE(cc::prepare("cargo test"));
    }
    // The value is not trimmed, so a leading blank keeps condensing on. Unknown words and the
    // empty string do the same.
    for (const char* on : {" off", "disabled", ""}) {
        EnvVar v("PELUNOX_CONDENSE", on);
        EXPECT_TRUE(cc::enabled()) << on;
    }
}
