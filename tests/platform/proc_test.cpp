// Killing a tree found through /proc: kill_tree returns only once the
// processes it killed are gone, also when they ignore the polite request and
// take the kernel a while to tear down (a large address space).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pid_files.hpp"
#include "platform/proc.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace pf = pelunox::platform;
using namespace std::chrono_literals;

namespace kill_tree_test {
namespace {

using pelunox::test::TempDir;
using pf::testing::read_pid;

// A python3 that ignores SIGTERM, fills 768 MB and then writes its pid to
// `pid_file`.
std::string stubborn_python(const std::filesystem::path& pid_file)
{
    return "python3 -c \"import os, signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); "
           "held = b'x' * (768 << 20); open('" +
           pid_file.string() + ".tmp', 'w').write(str(os.getpid())); os.rename('" + pid_file.string() + ".tmp', '" +
           pid_file.string() + "'); time.sleep(120)\"";
}

TEST(KillTree, ReturnsOnceTheKilledTreeIsGone)
{
    struct Case {
        const char* name;
        bool stubborn_root;  // else the root ends on SIGTERM and its child does not
    };
    for (const Case c : {Case{"the process itself", true}, Case{"a process it started", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto pid_file = dir.path() / "stubborn";
        pf::SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", c.stubborn_root ? "exec " + stubborn_python(pid_file) : stubborn_python(pid_file) + " & wait"};
        auto root = pf::Process::spawn(o);
        ASSERT_TRUE(root) << root.error().message();
        const pid_t stubborn = read_pid(pid_file, 30s);
        ASSERT_NE(stubborn, 0);
        ASSERT_TRUE(pf::pid_running(stubborn));

        pf::kill_tree(root->pid(), std::chrono::milliseconds(100));
        // Gone on return: not running, at most a zombie waiting for its
        // reaper.
        EXPECT_FALSE(pf::pid_running(stubborn));
        EXPECT_FALSE(pf::pid_running(root->pid()));
        auto status = root->wait_exit(5s);
        ASSERT_TRUE(status && *status);
        (void)root->reap();
    }
}

}  // namespace
}  // namespace kill_tree_test
