// Run listing speed: GET /api/runs over 100 published workflows with 200
// runs each (20,000 run records; goal: <= 200 ms a request over a real
// socket). References in the same run: the same reply body built directly
// (no HTTP) with the run cache warm and cold, the first request of a
// process (run cache empty), the status of the 20,000
// files, and reading them whole without parsing them.

#include <benchmark/benchmark.h>

#include <fstream>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "models/workflow_run.hpp"
#include "stores/ids.hpp"
#include "support/temp_env.hpp"
#include "workflow_actions/runs.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;

namespace {

constexpr int kWorkflows = 100;
constexpr int kRunsEach = 200;
constexpr size_t kRuns = kWorkflows * kRunsEach;

// A data directory with the published workflows, their run records and
// their run indexes, made once for every benchmark.
struct RunsTree {
    test::TempDataDir dir;
    std::shared_ptr<app::AppState> app = app::AppState::new_in_dir(dir.path);

    RunsTree()
    {
        workflows::WorkflowStore store(dir.path);
        for (int w = 0; w < kWorkflows; ++w) {
            models::Workflow wf;
            wf.id = fmt::format("wf{:03}", w);
            wf.name = fmt::format("Workflow {}", w);
            models::Node start;
            start.id = "s";
            start.kind = "start.on_demand";
            start.routes = {"done"};
            wf.nodes = {start};
            if (!store.publish(fmt::format("ws{}", w % 10), wf, {}, {}))
                throw std::runtime_error("publish failed");
            std::filesystem::create_directories(store.runs_dir(wf.id));
            std::ofstream index(store.runs_dir(wf.id) / "index.jsonl");
            for (int r = 0; r < kRunsEach; ++r) {
                models::WorkflowRun run;
                run.id = fmt::format("run-{:04}-{}", r, stores::new_id());
                run.workflow_id = wf.id;
                run.version = "v1";
                run.trigger = Json{{"kind", "on_demand"}};
                run.status = models::RunStatus::Success;
                run.context = Json{{"topic", "weekly figures"}, {"s.result", ""}};
                run.started_at = "2026-03-02T10:00:00Z";
                run.finished_at = "2026-03-02T10:00:02Z";
                if (!store.finish_run(run))
                    throw std::runtime_error("run not written");
                index << to_compact_json(Json{{"id", run.id}, {"workflow_id", wf.id}, {"status", "running"}})
                      << "\n";
            }
        }
    }
};

RunsTree& tree()
{
    static RunsTree t;
    return t;
}

void BM_GetApiRunsOverHttp(benchmark::State& state)
{
    RunsTree& t = tree();
    boost::asio::io_context io;
    api::ApiState api_state = api::ApiState::create(t.app, io.get_executor());
    auto r = api::router(api_state);
    test::TestServer server(std::move(*r));
    for (auto _ : state) {
        auto reply = test::http_call(server.port, "GET", "/api/runs", {}, "");
        if (reply.status != 200 || reply.body.size() < kRuns * 100)
            state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_GetApiRunsOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first request of a process: the run cache empty, every run file read
// and parsed (the files themselves in the system's page cache).
void BM_FirstGetApiRunsOverHttp(benchmark::State& state)
{
    RunsTree& t = tree();
    boost::asio::io_context io;
    api::ApiState api_state = api::ApiState::create(t.app, io.get_executor());
    auto r = api::router(api_state);
    test::TestServer server(std::move(*r));
    for (auto _ : state) {
        state.PauseTiming();
        t.app->workflow_caches->runs.clear();
        state.ResumeTiming();
        auto reply = test::http_call(server.port, "GET", "/api/runs", {}, "");
        if (reply.status != 200 || reply.body.size() < kRuns * 100)
            state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_FirstGetApiRunsOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply body built directly (no HTTP), with the run cache as the
// listings before left it.
void BM_ListRunsDirect(benchmark::State& state)
{
    RunsTree& t = tree();
    for (auto _ : state) {
        std::string body = workflow_actions::list_runs_body(*t.app, std::nullopt);
        if (body.size() < kRuns * 100)
            state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_ListRunsDirect)->Unit(benchmark::kMillisecond);

// The same with an empty run cache: every run file read and parsed.
void BM_ListRunsDirectCold(benchmark::State& state)
{
    RunsTree& t = tree();
    for (auto _ : state) {
        t.app->workflow_caches->runs.clear();
        std::string body = workflow_actions::list_runs_body(*t.app, std::nullopt);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_ListRunsDirectCold)->Unit(benchmark::kMillisecond);

// Reference: the file status of every run file, what a listing from the
// cache cannot do without.
void BM_StatRunFilesOnly(benchmark::State& state)
{
    RunsTree& t = tree();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path / "runs"))
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_StatRunFilesOnly)->Unit(benchmark::kMillisecond);

// Reference: only reading the run files, no parsing.
void BM_ReadRunFilesOnly(benchmark::State& state)
{
    RunsTree& t = tree();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path / "runs")) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadRunFilesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
