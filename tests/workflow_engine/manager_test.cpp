// A continuation interrupted by SIGKILL between its claim and the next
// pause, and the real executable as a manager: at start it ends that run,
// rebuilds the scheduler's jobs, and its scheduler loop, wait sweeper and
// file triggers fire and continue runs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "api/manager_exe.hpp"
#include "plugins/manager.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/node_plugin.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflows/file_names.hpp"
#include "workflows/waits.hpp"

extern char** environ;

namespace pelunox::workflow_engine::test {
namespace {

namespace waits = workflows::waits;
using models::RunStatus;

bool soon(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

pid_t spawn_self(const std::string& filter, const std::vector<std::string>& extra_env)
{
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_filter=" + filter};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return 0;
    return pid;
}

// Run only as the child of the test below: continues the paused run into a
// node whose plugin never answers, and is killed there.
TEST(InterruptedHelper, ContinuesIntoAHangingNode)
{
    const char* dir = std::getenv("PELUNOX_ENGINE_CHILD_DIR");
    const char* run_id = std::getenv("PELUNOX_ENGINE_CHILD_RUN");
    if (!dir || !run_id)
        GTEST_SKIP() << "runs as a child process only";
    auto plugins = open_node_plugin(dir);
    EngineHarness h(::pelunox::test::plugged_app(dir), plugins);
    h.run(resume_waiting_run(h.services(), run_id, "done", {}));
    ADD_FAILURE() << "the hanging node answered";
}

TEST(Interrupted, KilledContinuationEndsAtTheManagersStart)
{
    pelunox::test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    std::string run_id;
    std::string expired_id;
    {
        EngineHarness h(::pelunox::test::plugged_app(data));
        h.clock->set(std::chrono::system_clock::now());
        GraphBuilder g("slow");
        g.node("s", "start.on_demand").node("w", "wait.delay", Json{{"delay_secs", 1}});
        g.node("stuck", "hang").node("a", "route.parallel");
        g.edge("s", "w").edge("w", "stuck").edge("stuck", "a");
        run_id = h.run(run_workflow(h.services(), "ws", g, "on_demand", Json{{"k", "v"}}, 0)).value();
        // A second paused run whose deadline passes: the manager's sweeper
        // continues it.
        GraphBuilder d("later");
        d.node("s", "start.on_demand").node("w", "wait.delay", Json{{"delay_secs", 1}}).node("a", "route.parallel");
        d.edge("s", "w").edge("w", "a");
        expired_id = h.run(run_workflow(h.services(), "ws", d, "on_demand", Json::object(), 0)).value();
        // A published workflow that fires every minute.
        GraphBuilder every("every");
        every.node("t", "start.schedule", Json{{"cron", "* * * * *"}}).node("a", "route.parallel").edge("t", "a");
        ASSERT_TRUE(h.engine->publish("ws", every));
        // A published workflow that watches one file.
        GraphBuilder watch("watch");
        watch.node("f", "start.file_update", Json{{"path", (home.path() / "watched.txt").string()}});
        ASSERT_TRUE(h.engine->publish("ws", watch));
        pelunox::test::write_text(home.path() / "watched.txt", "first");
    }

    pid_t child = spawn_self("InterruptedHelper.ContinuesIntoAHangingNode",
                             {"PELUNOX_ENGINE_CHILD_DIR=" + data.string(), "PELUNOX_ENGINE_CHILD_RUN=" + run_id});
    ASSERT_GT(child, 0);
    const fs::path hang_pid = data / "config" / "plugins" / "nodes" / "hang.pid";
    ASSERT_TRUE(soon([&] { return fs::exists(hang_pid); }, std::chrono::seconds(30)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    pid_t service = std::atoi(pelunox::test::read_text(hang_pid).c_str());
    if (service > 0)
        ::kill(service, SIGKILL);

    // Between the claim and the next pause: claimed, and the record reads
    // running with everything the run had.
    workflows::WorkflowStore store(data);
    EXPECT_TRUE(fs::exists(waits::waiting_dir(data) / (run_id + ".claim")));
    EXPECT_FALSE(fs::exists(waits::waiting_dir(data) / (run_id + ".json")));
    auto during = store.get_run("slow", run_id);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, RunStatus::Running);
    ASSERT_EQ(during->hops.size(), 3u);
    EXPECT_EQ(during->hops[2].route, "done");
    EXPECT_EQ(during->context["k"], "v");

    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = pelunox::test::free_port();
    pid_t manager = pelunox::test::start_manager(home.path(), data, port, log);
    ASSERT_GT(manager, 0);
    const pelunox::test::ManagerStop stop{manager};
    bool ended = soon([&] {
        auto run = store.get_run("slow", run_id);
        return run && run->status == RunStatus::Error;
    }, std::chrono::seconds(30));
    EXPECT_TRUE(ended) << pelunox::test::read_text(log);
    auto after = store.get_run("slow", run_id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->error.value_or(""), "interrupted by a restart while continuing from wait node 'w'");
    EXPECT_EQ(after->hops.size(), 3u);
    EXPECT_TRUE(soon([&] { return !fs::exists(waits::waiting_dir(data) / (run_id + ".claim")); },
                     std::chrono::seconds(5)));
    EXPECT_TRUE(fs::exists(data / "data" / "scheduler.json"));

    // The sweeper (15 s) continues the expired wait; the loop fires the
    // per-minute schedule; the file triggers start a run for a change after
    // the manager's first look (3 s after its start). The three are awaited
    // together, the file changed until its run comes.
    auto continued = [&] {
        auto run = store.get_run("later", expired_id);
        return run && run->status == RunStatus::Success;
    };
    auto fired = [&] { return !store.list_runs("every").empty(); };
    auto watched = [&] { return !store.list_runs("watch").empty(); };
    std::string grown = "first";
    auto all_three = [&] {
        if (!watched()) {
            grown += "+";
            pelunox::test::write_text(home.path() / "watched.txt", grown);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return continued() && fired() && watched();
    };
    soon(all_three, std::chrono::seconds(90));
    EXPECT_TRUE(continued()) << pelunox::test::read_text(log);
    EXPECT_TRUE(fired()) << pelunox::test::read_text(log);
    EXPECT_TRUE(watched()) << pelunox::test::read_text(log);
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
