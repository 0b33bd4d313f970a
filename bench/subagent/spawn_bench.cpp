// A subagent's spawn on a 10,000-file repository (100 folders of 100 files)
// against `git worktree add` of the same commit, measured in the same run
// (goal: within 2x). The spawn's figure covers opening the repository, the
// worktree with all its files, the proposal and starting the background run;
// git's covers starting its process. The runs themselves (their provider, a
// local scripted server, refuses every request, so they fail at once) and
// the clean-up are not timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "agent_core/git_reference.hpp"
#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "guard/guard.hpp"
#include "stores/provider_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/repo.hpp"
#include "subagent/run.hpp"
#include "support/git_repo.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace pelunox;
namespace asio = boost::asio;

const test::GitRepo& repository()
{
    // The repository work runs in the git helper, this tree's.
    if (!std::getenv("PELUNOX_GIT_HELPER"))
        ::setenv("PELUNOX_GIT_HELPER", PELUNOX_GIT_HELPER_PATH, 1);
    static test::GitRepo git;
    static bool made = [] {
        for (int d = 0; d < 100; ++d)
            for (int n = 0; n < 100; ++n)
                test::write_text(git.path() / fmt::format("dir{:03}/file{:03}.txt", d, n),
                                 fmt::format("file {} of folder {}\n{}\n", n, d, std::string(150, char('a' + n % 26))));
        git.git({"add", "-A"});
        git.git({"commit", "-qm", "all"});
        return true;
    }();
    (void)made;
    return git;
}

struct World {
    test::ScriptedServer provider;
    test::TempDataDir dir;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    std::shared_ptr<app::AppState> app = app::AppState::new_in_dir(dir.path);
    chat::ChatRuntime state = chat::ChatRuntime::create(app, io.get_executor());

    World()
    {
        state.guard = std::make_shared<const guard::Guard>();
        (void)app->settings().lock()->set_dev_mode("parallel");
        provider.on_request(
            [](const test::Received&) { return test::Reply::json(400, R"({"error":{"message":"refused"}})"); });
        auto store = app->providers().lock();
        auto p = store->create_provider("openai", provider.url("/v1"), "sk-bench");
        if (p)
            (void)store->add_model(p->id, "bench-model", "Bench model");
    }
    ~World()
    {
        work.reset();
        io.stop();
        thread.join();
    }
};

void BM_SpawnSubagent10kFiles(benchmark::State& state)
{
    const test::GitRepo& git = repository();
    World w;
    for (auto _ : state) {
        auto p = asio::co_spawn(w.io,
                                subagent::spawn_subagent_retry(w.state, "parent", git.path().string(), "bench",
                                                               "build", std::nullopt),
                                asio::use_future)
                     .get();
        state.PauseTiming();
        if (!p) {
            state.SkipWithError(p.error().to_string().c_str());
            break;
        }
        while (w.app->subagent_proposals->get(p->id)->status == models::ProposalStatus::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        subagent::discard_worktree(w.app->data_dir, p->parent_session, p->working_dir, p->worktree_id, p->branch);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnSubagent10kFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Reference_GitWorktreeAdd10kFiles(benchmark::State& state)
{
    const test::GitRepo& git = repository();
    test::TempDir target;
    int n = 0;
    for (auto _ : state) {
        const std::string path = (target.path() / fmt::format("wt{}", n++)).string();
        bench::run_git_quietly(git.path(), {"worktree", "add", "--detach", path, "HEAD"});
        state.PauseTiming();
        bench::run_git_quietly(git.path(), {"worktree", "remove", "--force", path});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reference_GitWorktreeAdd10kFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
