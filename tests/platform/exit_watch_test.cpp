// A watched child that dies is reaped at once, what it started goes with
// it, and its owner hears of the exit without asking.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/eventually.hpp"

namespace pf = pelunox::platform;
using namespace std::chrono_literals;
using pelunox::test::eventually;

namespace {

// The exit the callback reported, once it has.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::optional<pf::ExitStatus> status;
    int calls = 0;

    std::function<void(pf::ExitStatus)> callback()
    {
        return [this](pf::ExitStatus s) {
            std::lock_guard lock(m);
            status = s;
            ++calls;
            cv.notify_all();
        };
    }
    std::optional<pf::ExitStatus> wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, limit, [&] { return status.has_value(); });
        return status;
    }
};

// Whether the pid is still a child of this process that waits to be reaped.
bool unreaped_child(pid_t pid)
{
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Gone, or a zombie of someone else (killed processes reparented to init
// may linger briefly).
bool not_running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    return line.empty() || line.find(") Z ") != std::string::npos;
}

pf::Process server(const std::string& script)
{
    pf::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    o.stderr_mode = pf::Stdio::Null;
    auto p = pf::Process::spawn(o);
    if (!p)
        throw std::runtime_error(p.error().message());
    return std::move(*p);
}

}  // namespace

TEST(ExitWatch, AKilledChildIsReapedWithItsTreeAndItsOwnerHears)
{
    // The shell starts a grandchild and waits; the grandchild's pid comes
    // first on standard output.
    auto p = server("sleep 1000 & echo $!; wait");
    Heard heard;
    ASSERT_TRUE(p.watch_exit(heard.callback()));
    EXPECT_FALSE(p.watch_exit(heard.callback())) << "a second watch is refused";

    std::string line;
    char c;
    while (::read(p.stdout_fd(), &c, 1) == 1 && c != '\n')
        line += c;
    pid_t grandchild = std::stoi(line);
    pid_t pid = p.pid();

    ::kill(pid, SIGKILL);
    auto status = heard.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(status->code, 128 + SIGKILL);
    EXPECT_FALSE(unreaped_child(pid)) << "no zombie is left";
    EXPECT_TRUE(p.reaped());
    EXPECT_TRUE(eventually([&] { return not_running(grandchild); }, 30s)) << "the grandchild went with it";

    // The rest of the interface tells the same, and signals nothing.
    auto seen = p.exit_status();
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ((*seen)->signal, SIGKILL);
    p.kill_tree();
    p.terminate_group();
    auto reaped = p.reap();
    ASSERT_TRUE(reaped);
    EXPECT_EQ(reaped->signal, SIGKILL);
    std::lock_guard lock(heard.m);
    EXPECT_EQ(heard.calls, 1);
}

TEST(ExitWatch, AnExitOfItsOwnIsReportedAndADroppedWatchStaysSilent)
{
    {
        auto p = server("exit 3");
        Heard heard;
        ASSERT_TRUE(p.watch_exit(heard.callback()));
        auto status = heard.wait(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 3);
        EXPECT_EQ(status->signal, 0);
        EXPECT_FALSE(unreaped_child(p.pid()));
    }
    {
        // The owner reaps first (as before the watch existed): the watcher
        // then has nothing to reap and reports the same status.
        auto p = server("exit 4");
        Heard heard;
        ASSERT_TRUE(p.watch_exit(heard.callback()));
        auto reaped = p.reap();
        ASSERT_TRUE(reaped);
        EXPECT_EQ(reaped->code, 4);
        auto status = heard.wait(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 4);
    }
    auto heard = std::make_shared<Heard>();
    pid_t pid = 0;
    {
        auto p = server("sleep 1000");
        pid = p.pid();
        ASSERT_TRUE(p.watch_exit(heard->callback()));
        // Dropping the Process kills and reaps the child itself.
    }
    EXPECT_FALSE(unreaped_child(pid));
    std::lock_guard lock(heard->m);
    EXPECT_EQ(heard->calls, 0);
}
