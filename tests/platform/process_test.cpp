/*
 * Runs real /bin/sh children and checks what the process layer reports about them: output, status,
 * environment, descriptors, and how killing, time limits and output caps end them. Most tests pass
 * a script to run_captured, which returns once the child is done or cut off. The tree test spawns
 * directly instead, reads pids the script wrote to files, kills, waits for the exit and then
 * reaps. The last test covers the choice of shell, which follows an environment variable.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pid_files.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace pf = pelunox::platform;
using namespace std::chrono_literals;

namespace {

pf::SpawnOptions sh(const std::string& script)
{
    pf::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

using pelunox::test::TempDir;
using pf::testing::read_pid;

}  // namespace

TEST(Process, CapturesStreamsStatusAndInput)
{
    // Standard input is the null device unless a pipe is asked for.
    auto r = pf::run_captured(sh("cat; echo err >&2; exit 7"), {.stdin_data = "piped in\n"});
    ASSERT_TRUE(r);
    // The data given is not delivered without a pipe: cat meets end of file at once and prints
    // nothing.
    EXPECT_EQ(r->out.text(), "");
    auto o = sh("cat; echo err >&2; exit 7");
    o.stdin_mode = pf::Stdio::Pipe;
    r = pf::run_captured(o, {.stdin_data = "piped in\n"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out.text(), "piped in\n");
    EXPECT_EQ(r->err.text(), "err\n");
    ASSERT_TRUE(r->status);
    EXPECT_EQ(r->status->code, 7);

    // Input for a child that does not read it: no SIGPIPE reaches us.
    auto early = sh("exit 0");
    early.stdin_mode = pf::Stdio::Pipe;
    // One MiB is more than a Linux pipe holds by default (64 KiB), so the write cannot simply
    // finish into the buffer and has to cope with the reader's exit.
    auto gone = pf::run_captured(early, {.stdin_data = std::string(1 << 20, 'x')});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status->code, 0);

    auto killed = pf::run_captured(sh("kill -TERM $$"), {});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status->signal, SIGTERM);
    // A death by signal also gets a shell-style code: SIGTERM is 15, so 128 + 15 = 143.
    EXPECT_EQ(killed->status->code, 128 + SIGTERM);

    auto env = sh("echo \"$KEEP-$DROP-$NEW\"");
    ::setenv("KEEP", "k", 1);
    ::setenv("DROP", "d", 1);
    env.env_remove = {"DROP"};
    env.env_set = {{"NEW", "n"}};
    // KEEP is inherited, DROP expands to nothing between its two dashes, and NEW comes from
    // env_set.
    EXPECT_EQ(pf::run_captured(env, {})->out.text(), "k--n\n");

    // A program that cannot be started fails the spawn itself, with its path in the message,
    // instead of yielding a child that exits with an error code.
    auto missing = pf::Process::spawn({.program = "/no/such/program"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("/no/such/program"), std::string::npos);
}

TEST(Process, ChildStartsInASessionOfItsOwnWithCleanDescriptors)
{
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);  // not close-on-exec: must still not reach the child
    auto r = pf::run_captured(sh("echo $$ $(ps -o sid= -p $$); ls /proc/self/fd | wc -l"), {});
    ::close(leak[0]);
    ::close(leak[1]);
    ASSERT_TRUE(r);
    std::istringstream in(r->out.text());
    long pid = 0, sid = 0, fds = 0;
    in >> pid >> sid >> fds;
    EXPECT_EQ(pid, sid);
    // ls normally has four open: the three standard ones and the directory it lists. The leaked
    // pair would make six and break the bound.
    EXPECT_LE(fds, 5);  // 0, 1, 2 and what ls itself opens
}

TEST(Process, KillTreeReachesEveryDescendant)
{
    TempDir dir;
    // One child stays in the shell's group and session, one moves to a new session, and one only
    // to a new process group, so a signal to the shell's group alone would miss the last two.
    auto p1 = dir.path() / "grandchild", p2 = dir.path() / "escaped", p3 = dir.path() / "regrouped";
    std::string script = "sleep 60 & echo $! > " + p1.string() + "; setsid sleep 60 & echo $! > " + p2.string() +
                         "; perl -e 'setpgrp(0,0); exec sleep => 60' & echo $! > " + p3.string() + "; sleep 60";
    auto proc = pf::Process::spawn(sh(script));
    ASSERT_TRUE(proc);
    pid_t a = read_pid(p1), b = read_pid(p2), c = read_pid(p3);
    ASSERT_TRUE(a && b && c);
    std::this_thread::sleep_for(100ms);
    // The script's final sleep keeps the shell alive, so no status exists yet.
    EXPECT_FALSE(*proc->exit_status());
    proc->kill_tree();
    auto st = proc->wait_exit(5000ms);
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->signal, SIGKILL);
    ASSERT_TRUE(proc->reap());
    std::this_thread::sleep_for(200ms);
    for (pid_t pid : {a, b, c}) {
        // Killed processes reparented to init may linger briefly as zombies.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // In the stat line the state letter follows the parenthesised command name; a pid already
        // gone has no file, which leaves the line empty.
        bool zombie_or_gone = line.empty() || line.find(") Z ") != std::string::npos;
        EXPECT_TRUE(zombie_or_gone) << pid << ": " << line;
    }
    proc->kill_tree();  // after reaping: does nothing
}

TEST(Process, TimeoutCancelAndDrainAreBounded)
{
    auto t0 = std::chrono::steady_clock::now();
    auto r = pf::run_captured(sh("echo start; sleep 30"), {.timeout = 300ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->status);
    EXPECT_EQ(r->out.text(), "start\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    int asked = 0;
    // The callback has to be polled repeatedly: it answers false twice and true on the third call.
    r = pf::run_captured(sh("sleep 30"), {.cancelled = [&] { return ++asked > 2; }});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);

    // A descendant that left the session keeps the pipe open: the wait for
    // it is bounded by the drain grace and then cut.
    t0 = std::chrono::steady_clock::now();
    r = pf::run_captured(sh("setsid sleep 5 & echo done"), {.drain_grace = 300ms});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status->code, 0);
    EXPECT_EQ(r->out.text(), "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Process, OutputIsCappedHeadAndTail)
{
    auto r = pf::run_captured(sh("seq 1 200000"), {.keep_head = 1000, .keep_tail = 1000});
    ASSERT_TRUE(r);
    std::string text = r->out.text();
    EXPECT_TRUE(text.starts_with("1\n2\n3\n"));
    EXPECT_TRUE(text.ends_with("199999\n200000\n"));
    // seq prints 1,288,895 bytes here; less the 2,000 kept, 1,286,895 are cut.
    EXPECT_GT(r->out.cut_bytes, 1000000u);
    EXPECT_NE(text.find("bytes of output cut ...]"), std::string::npos);
    EXPECT_LT(text.size(), 2100u);
    // A cut never splits a character.
    pf::CapturedStream s{"ab\xc3", "\xa9z", 10};
    // The two bytes of one character lie on either side of the cut. Both halves are dropped and
    // counted, so 10 becomes 12.
    EXPECT_EQ(s.text(), "ab\n[... 12 bytes of output cut ...]\nz");
    // A writer that never stops is still killed on time.
    auto yes = pf::run_captured(sh("yes"), {.timeout = 300ms, .keep_head = 4096, .keep_tail = 4096});
    ASSERT_TRUE(yes);
    EXPECT_TRUE(yes->timed_out);
    EXPECT_LE(yes->out.head.size() + yes->out.tail.size(), 8192u);
}

TEST(Shell, PathAndArguments)
{
    ::setenv("PELUNOX_SHELL", "/opt/pwsh/pwsh", 1);
    EXPECT_EQ(pf::shell_path(), "/opt/pwsh/pwsh");
    EXPECT_EQ(pf::shell_args("ls"), (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", "ls"}));
    ::setenv("PELUNOX_SHELL", "  ", 1);
    // A blank value counts as unset, so the default shell is chosen and the arguments switch to
    // the -c form.
    EXPECT_TRUE(pf::shell_path().ends_with("/bash") || pf::shell_path() == "/bin/sh");
    EXPECT_EQ(pf::shell_args("echo 'a b'"), (std::vector<std::string>{"-c", "echo 'a b'"}));
    ::unsetenv("PELUNOX_SHELL");
}
