// The registry of running process trees: a run is held while it lasts and
// let go when its command ends, what a command left running in its session
// is kept until it ends, and end_all ends both (SIGTERM, then SIGKILL after
// the grace) and refuses new runs.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"

namespace pf = pelunox::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using pelunox::test::eventually;

struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        std::string t = (fs::temp_directory_path() / "platform-trees-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// A process that runs and is not a zombie.
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms))
        if (!alive(pid))
            return true;
    return !alive(pid);
}

// The pids the commands write to files; every one still running is killed
// when the test ends, passed or not.
class Pids {
public:
    explicit Pids(fs::path dir) : dir_(std::move(dir)) {}
    ~Pids()
    {
        for (pid_t p : seen_)
            if (alive(p))
                ::kill(p, SIGKILL);
    }
    fs::path file(const std::string& name) const { return dir_ / name; }
    // Waits for the file to name a pid.
    pid_t read(const std::string& name)
    {
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
            std::ifstream in(file(name));
            pid_t pid = 0;
            if (in >> pid && pid > 0) {
                seen_.push_back(pid);
                return pid;
            }
        }
        return 0;
    }

private:
    fs::path dir_;
    std::vector<pid_t> seen_;
};

pf::SpawnOptions shell(const std::string& script)
{
    pf::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

std::future<pelunox::Result<pf::CaptureResult>> run_async(const std::string& script,
                                                          std::shared_ptr<pf::ChildTrees> trees)
{
    return std::async(std::launch::async, [script, trees] {
        pf::CaptureOptions c;
        c.trees = trees;
        c.drain_grace = 10s;
        return pf::run_captured(shell(script), c);
    });
}

}  // namespace

TEST(ChildTrees, EndAllEndsRunningCommandsWithTheirTrees)
{
    struct Case {
        const char* name;
        std::string script;  // $F: the pid file of the process that must end
        bool ignores_term;
    };
    const std::vector<Case> cases = {
        {"a plain command", "echo $$ > $F; exec sleep 300", false},
        {"a descendant of the shell", "sleep 300 & echo $! > $F; wait", false},
        // An ignored signal stays ignored in the children: only SIGKILL,
        // after the grace, ends them.
        {"a tree that ignores SIGTERM", "trap '' TERM; sleep 300 & echo $! > $F; wait", true},
        // It left the shell's group and session: reached by parent link.
        {"a descendant in a session of its own", "setsid sleep 300 & echo $! > $F; wait", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Pids pids(dir.path);
        auto trees = std::make_shared<pf::ChildTrees>();
        std::string script = c.script;
        script.replace(script.find("$F"), 2, pids.file("pid").string());
        auto run = run_async(script, trees);
        // Destroyed before the run: a failed assertion does not leave the
        // run waiting on its command.
        struct EndOnExit {
            std::shared_ptr<pf::ChildTrees> trees;
            ~EndOnExit() { trees->end_all(0ms, 5s); }
        } end_on_exit{trees};
        pid_t pid = pids.read("pid");
        ASSERT_GT(pid, 0);
        // The command may write its file before the run holds it.
        ASSERT_TRUE(eventually([&] { return trees->running() == 1u; }));

        auto t0 = Clock::now();
        trees->end_all(1500ms, 5s);
        auto took = Clock::now() - t0;
        // end_all returns once the run has let its child go.
        EXPECT_EQ(run.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(gone_within(pid, 2s));
        EXPECT_EQ(trees->running(), 0u);
        if (c.ignores_term)
            EXPECT_GE(took, 1500ms);
        else
            EXPECT_LT(took, 1500ms);
        auto r = run.get();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(!r->status || r->status->signal != 0 || r->status->code != 0);
    }
}

TEST(ChildTrees, CommandsThatEndLeaveAndBackgroundJobsAreKeptUntilTheyEnd)
{
    ScratchDir dir;
    Pids pids(dir.path);
    auto trees = std::make_shared<pf::ChildTrees>();
    auto run = [&](const std::string& script) {
        pf::CaptureOptions c;
        c.trees = trees;
        return pf::run_captured(shell(script), c);
    };

    // A command that ends by itself leaves at once.
    ASSERT_TRUE(run("true"));
    EXPECT_EQ(trees->running(), 0u);

    // A job sent to the background, its output away from the pipes: the
    // run returns while the job runs on in the command's session.
    const std::string server = pids.file("server").string();
    ASSERT_TRUE(run("sleep 300 > /dev/null 2>&1 & echo $! > " + server));
    pid_t job = pids.read("server");
    ASSERT_GT(job, 0);
    EXPECT_TRUE(alive(job));
    EXPECT_EQ(trees->running(), 1u);

    // A short one is kept only while it runs.
    ASSERT_TRUE(run("sleep 1 > /dev/null 2>&1 &"));
    EXPECT_EQ(trees->running(), 2u);
    EXPECT_TRUE(eventually([&] { return trees->running() == 1u; }));

    // The orderly end reaches the job although its shell is long gone.
    trees->end_all(1500ms, 5s);
    EXPECT_TRUE(gone_within(job, 2s));
    EXPECT_EQ(trees->running(), 0u);

    // A registry that goes takes its kept jobs with it.
    {
        pf::CaptureOptions c;
        c.trees = std::make_shared<pf::ChildTrees>();
        ASSERT_TRUE(
            pf::run_captured(shell("sleep 300 > /dev/null 2>&1 & echo $! > " + pids.file("second").string()), c));
        job = pids.read("second");
        ASSERT_GT(job, 0);
        EXPECT_TRUE(alive(job));
    }
    EXPECT_TRUE(gone_within(job, 2s));
}

TEST(ChildTrees, NothingStartsOnceTheEndHasBegun)
{
    ScratchDir dir;
    auto trees = std::make_shared<pf::ChildTrees>();
    trees->end_all(100ms, 100ms);
    EXPECT_TRUE(trees->ending());
    pf::CaptureOptions c;
    c.trees = trees;
    const fs::path marker = dir.path / "ran";
    auto r = pf::run_captured(shell("touch " + marker.string()), c);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("shutting down"), std::string::npos) << r.error().message();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(trees->running(), 0u);

    // Runs without the registry are not affected.
    EXPECT_TRUE(pf::run_captured(shell("true"), {}));
}
