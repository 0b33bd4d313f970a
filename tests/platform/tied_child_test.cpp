// A child started with end_with_parent ends with the process that started
// it, however that process ends (a SIGKILL included), and not before: the
// thread that asked for it may end first. Otherwise it is an ordinary
// child, which the watchdog of the process that started it ends all the
// same. The process that dies is this test binary run again in a helper
// mode.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace pf = pelunox::platform;
using namespace std::chrono_literals;

namespace {

bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
        if (!running(pid))
            return true;
    return !running(pid);
}

pf::SpawnOptions sleeper(bool tied)
{
    pf::SpawnOptions o;
    o.program = "sleep";
    o.args = {"300"};
    o.stdout_mode = o.stderr_mode = pf::Stdio::Null;
    o.end_with_parent = tied;
    return o;
}

}  // namespace

// The helper: starts a sleep from a short-lived thread, prints its pid and
// dies by SIGKILL, so no destructor of its own runs.
TEST(TiedChildHelper, StartsASleepAndDies)
{
    const char* mode = std::getenv("PELUNOX_TIED_HELPER");
    if (!mode)
        GTEST_SKIP() << "run by TiedChild";
    std::optional<pf::Process> child;
    std::thread([&] { child.emplace(std::move(*pf::Process::spawn(sleeper(std::string(mode) == "tied")))); }).join();
    std::printf("pid=%d\n", child->pid());
    std::fflush(stdout);
    // The thread that asked is gone; the child is not.
    std::this_thread::sleep_for(300ms);
    std::printf("alive=%d\n", running(child->pid()) ? 1 : 0);
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

// The helper of a group kill: starts a sleep, writes its pid to the file
// named, and waits to be killed with its whole process group.
TEST(TiedChildHelper, StartsASleepAndWaitsForItsGroupsEnd)
{
    const char* file = std::getenv("PELUNOX_GROUP_HELPER");
    if (!file)
        GTEST_SKIP() << "run by TiedChild";
    auto child = pf::Process::spawn(sleeper(false));
    ASSERT_TRUE(child);
    const std::string part = std::string(file) + ".part";
    std::ofstream(part) << child->pid() << "\n";
    std::filesystem::rename(part, file);
    std::this_thread::sleep_for(60s);
}

TEST(TiedChild, EndsWithItsParentAndOnlyThen)
{
    for (bool tied : {true, false}) {
        SCOPED_TRACE(tied ? "tied" : "not tied");
        pf::SpawnOptions helper;
        helper.program = std::filesystem::read_symlink("/proc/self/exe").string();
        helper.args = {"--gtest_filter=TiedChildHelper.*"};
        helper.env_set = {{"PELUNOX_TIED_HELPER", tied ? "tied" : "free"}};
        auto r = pf::run_captured(helper, {.timeout = 30s});
        ASSERT_TRUE(r) << r.error().message();
        const std::string out = r->out.text();
        auto at = out.find("pid=");
        ASSERT_NE(at, std::string::npos) << out << r->err.text();
        pid_t pid = std::stoi(out.substr(at + 4));
        ASSERT_GT(pid, 0);
        EXPECT_NE(out.find("alive=1"), std::string::npos) << out;
        // The kernel ends a tied child when its parent dies; the parent's
        // watchdog ends every other child once it sees its parent gone.
        EXPECT_TRUE(ends_within(pid, 5s));
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
}

// A SIGKILL to the whole process group of the parent (what a terminal or a
// service manager may send) reaches its watchdog only if it shares the
// group: it must not, and the child goes with its parent.
TEST(TiedChild, AKillOfTheParentsWholeGroupLeavesNoChild)
{
    const auto file = std::filesystem::temp_directory_path() / ("group-helper-" + std::to_string(::getpid()));
    std::filesystem::remove(file);
    pf::SpawnOptions helper;
    helper.program = std::filesystem::read_symlink("/proc/self/exe").string();
    helper.args = {"--gtest_filter=TiedChildHelper.StartsASleepAndWaitsForItsGroupsEnd"};
    helper.env_set = {{"PELUNOX_GROUP_HELPER", file.string()}};
    helper.stdout_mode = helper.stderr_mode = pf::Stdio::Null;
    auto parent = pf::Process::spawn(helper);
    ASSERT_TRUE(parent) << parent.error().message();
    pid_t pid = 0;
    for (auto until = std::chrono::steady_clock::now() + 30s; !pid && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
        if (std::ifstream in(file); in)
            in >> pid;
    std::filesystem::remove(file);
    ASSERT_GT(pid, 0) << "the helper never started its child";
    // The helper leads a group of its own (as every child does): the kill
    // reaches the helper and whatever shares its group.
    ASSERT_EQ(::getpgid(parent->pid()), parent->pid());
    ::kill(-parent->pid(), SIGKILL);
    ASSERT_TRUE(parent->wait_exit(10s));
    EXPECT_TRUE(ends_within(pid, 5s)) << "the child outlived its parent's group";
    if (running(pid))
        ::kill(pid, SIGKILL);
}

TEST(TiedChild, RunsLikeAnyOtherChild)
{
    pf::SpawnOptions o;
    o.program = "sh";  // looked up on PATH
    o.args = {"-c", "pwd; echo err >&2; read line; echo got $line; ls /proc/self/fd | wc -l; exit 3"};
    o.cwd = "/";
    o.stdin_mode = pf::Stdio::Pipe;
    o.end_with_parent = true;
    auto r = pf::run_captured(o, {.stdin_data = "hello\n"});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->status);
    EXPECT_EQ(r->status->code, 3);
    EXPECT_EQ(r->err.text(), "err\n");
    const std::string out = r->out.text();
    ASSERT_TRUE(out.starts_with("/\ngot hello\n")) << out;
    EXPECT_LE(std::stoi(out.substr(12)), 5) << "0, 1, 2 and what ls itself opens";

    o.program = "/nonexistent/program";
    auto missing = pf::Process::spawn(o);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("No such file"), std::string::npos) << missing.error().message();
    o.program = "no-such-program-anywhere";
    EXPECT_FALSE(pf::Process::spawn(o));
}
