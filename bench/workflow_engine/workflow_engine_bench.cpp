// Workflow engine speed:
//  - one run of a 100-node chain of control and route nodes (start,
//    route.parallel, route.condition, route.time) with its run record and
//    report (goal: <= 20 ms); reference in the same run: writing the same
//    record and report alone, and the dry run of the same graph;
//  - one sweeper pass over 1,000 waiting records of which none is due
//    (goal: <= 100 ms), after the process's first pass (reported as
//    first_pass_ms); reference: reading the same records whole (waits::list).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app/app_state.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/dry_run.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflow_engine/sweeper.hpp"
#include "workflows/waits.hpp"

using namespace pelunox;
using namespace pelunox::workflow_engine;

namespace {

template <typename T>
T bench_run(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr, T v) { out = std::move(v); });
    io.restart();
    io.run();
    return std::move(*out);
}

models::Workflow chain_of_100()
{
    models::Workflow wf;
    wf.id = "chain";
    auto add = [&](std::string id, std::string kind, Json extra) {
        models::Node n;
        n.id = std::move(id);
        n.kind = std::move(kind);
        n.routes = {"done", "in", "out"};
        n.extra = std::move(extra);
        wf.nodes.push_back(std::move(n));
    };
    add("n0", "start.on_demand", Json());
    for (int i = 1; i < 100; ++i) {
        std::string id = fmt::format("n{}", i);
        switch (i % 3) {
        case 0:
            add(id, "route.parallel", Json());
            break;
        case 1:
            add(id, "route.condition", Json{{"field", "topic"}, {"pattern", "(?i)^report"}});
            break;
        default:
            add(id, "route.time", Json{{"days", {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}}});
            break;
        }
        std::string prev = fmt::format("n{}", i - 1);
        for (const char* route : {"done", "in", "out"})
            wf.edges.push_back(models::Edge{prev, id, route});
    }
    return wf;
}

struct Bench {
    pelunox::test::TempDir dir;
    boost::asio::io_context io;
    std::shared_ptr<WorkflowEngine> engine =
        WorkflowEngine::create(app::AppState::new_in_dir(dir.path()), io.get_executor());
};

void BM_RunChainOf100(benchmark::State& state)
{
    Bench b;
    auto wf = chain_of_100();
    for (auto _ : state) {
        auto id = bench_run(b.io, run_workflow(b.engine->services(), "ws", wf, "on_demand",
                                               Json{{"topic", "Report for today"}}, 0));
        if (!id || b.engine->store().get_run("chain", *id)->hops.size() != 100)
            state.SkipWithError("the chain did not run through");
    }
}
BENCHMARK(BM_RunChainOf100)->Unit(benchmark::kMillisecond);

void BM_RecordAndReportOnly(benchmark::State& state)
{
    Bench b;
    auto wf = chain_of_100();
    auto id = bench_run(b.io, run_workflow(b.engine->services(), "ws", wf, "on_demand", Json::object(), 0));
    auto run = *b.engine->store().get_run("chain", *id);
    for (auto _ : state) {
        (void)b.engine->store().begin_run(wf, run.id, run.started_at, "on_demand");
        (void)b.engine->store().finish_run(run);
        (void)b.engine->store().write_report("chain", run.id, "parallel");
    }
}
BENCHMARK(BM_RecordAndReportOnly)->Unit(benchmark::kMillisecond);

void BM_DryRunChainOf100(benchmark::State& state)
{
    Bench b;
    auto wf = chain_of_100();
    for (auto _ : state) {
        auto trace = bench_run(b.io, dry_run(Json{{"topic", "Report"}}, b.engine->services(), "ws", wf, "on_demand"));
        benchmark::DoNotOptimize(trace);
    }
}
BENCHMARK(BM_DryRunChainOf100)->Unit(benchmark::kMillisecond);

// 1,000 paused runs of a ten-node workflow, all due in a day.
void fill_waiting(Bench& b)
{
    models::Workflow wf = chain_of_100();
    wf.nodes.resize(10);
    for (int i = 0; i < 1000; ++i) {
        models::WaitingRecord rec;
        rec.run_id = fmt::format("{:012x}", i);
        rec.workspace = "ws";
        rec.workflow = wf;
        rec.trigger = "channel_message";
        rec.wait_node = "n5";
        rec.wait_kind = "wait.reply";
        rec.channel = "tg";
        rec.peer = fmt::format("{}", i);
        rec.deadline_iso = workflows::waits::deadline_iso_from_now(86400);
        rec.context = Json{{"text", std::string(200, 'x')}, {"n1.result", "a result"}};
        rec.visited = {"n0", "n1", "n2", "n3", "n4"};
        rec.hops = {{"n0", "done", "2026-01-01T00:00:00+00:00"}};
        rec.started_at = "2026-01-01T00:00:00+00:00";
        (void)workflows::waits::save(b.dir.path(), rec);
    }
}

void BM_SweepNoneDue(benchmark::State& state)
{
    Bench b;
    fill_waiting(b);
    // The first pass of a process reads every record; later passes read
    // only the records that changed since.
    auto start = std::chrono::steady_clock::now();
    bench_run(b.io, sweep_once(b.engine->services()));
    state.counters["first_pass_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : state) {
        auto continued = bench_run(b.io, sweep_once(b.engine->services()));
        if (continued != 0)
            state.SkipWithError("a record was due");
    }
}
BENCHMARK(BM_SweepNoneDue)->Unit(benchmark::kMillisecond);

void BM_ListWaitingReference(benchmark::State& state)
{
    Bench b;
    fill_waiting(b);
    for (auto _ : state)
        benchmark::DoNotOptimize(workflows::waits::list(b.dir.path()).size());
}
BENCHMARK(BM_ListWaitingReference)->Unit(benchmark::kMillisecond);

}  // namespace
