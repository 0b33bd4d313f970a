// Workflow data speed:
//  - next fire of a never-firing expression ("0 0 31 2 *"), the fast search
//    against the plain minute-by-minute search in the same run (goal: at
//    least 100 times faster, same answer);
//  - all_published over 500 published workflows (goal: <= 50 ms);
//  - find_matches for one inbound message against 1,000 waiting records
//    (goal: <= 50 ms).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "workflows/cron.hpp"
#include "workflows/cron_reference.hpp"
#include "workflows/waits.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;
using namespace pelunox::workflows;

namespace {

// A fixed start, not the current clock, so that both searches cover the same stretch of time in
// each run and their answers can be compared.
const auto kAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));

// Changes the time zone of the whole process: setenv sets the variable and tzset makes the C
// library read it again. It stays in force for the benchmarks that run later.
void use_berlin_time()
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

// Builds n0 to n7, each with a 200-character task, plus the schedule node "s". The one edge is s
// to n0, so n1 to n7 add size but no links.
models::Workflow bench_workflow(const std::string& id)
{
    std::string nodes;
    // Each piece ends in a comma, which is valid JSON only because the "s" node follows the list.
    for (int i = 0; i < 8; ++i)
        nodes += fmt::format(R"({{"id":"n{}","kind":"act.agent","routes":["done"],"extra":{{"staff":"s","task":"{}"}}}},)",
                             i, std::string(200, 'x'));
    auto wf = models::Workflow::parse(fmt::format(
        R"({{"id":"{}","nodes":[{}{{"id":"s","kind":"start.schedule","routes":["done"],"extra":{{"cron":"0 9 * * *"}}}}],
            "edges":[{{"from":"s","to":"n0","route":"done"}}]}})",
        id, nodes));
    return std::move(*wf);
}

void BM_NextFireNeverFiring(benchmark::State& state)
{
    use_berlin_time();
    for (auto _ : state)
        benchmark::DoNotOptimize(scheduler::next_fire("0 0 31 2 *", kAfter));
}
BENCHMARK(BM_NextFireNeverFiring)->Unit(benchmark::kMillisecond);

void BM_NextFireNeverFiringMinuteByMinute(benchmark::State& state)
{
    use_berlin_time();
    // Compared once before the timed loop, so the check adds nothing to the figure; after an error
    // the loop runs no iterations.
    if (scheduler::next_fire("0 0 31 2 *", kAfter) != test::reference_next_fire("0 0 31 2 *", kAfter))
        state.SkipWithError("answers differ");
    for (auto _ : state)
        benchmark::DoNotOptimize(test::reference_next_fire("0 0 31 2 *", kAfter));
}
BENCHMARK(BM_NextFireNeverFiringMinuteByMinute)->Unit(benchmark::kMillisecond);

void BM_AllPublished500(benchmark::State& state)
{
    test::TempDir dir;
    WorkflowStore store(dir.path());
    // Spreads the ids wf0 to wf499 over ten workspaces, 50 in each: wf23 goes to ws3.
    for (int i = 0; i < 500; ++i)
        if (!store.publish(fmt::format("ws{}", i % 10), bench_workflow(fmt::format("wf{}", i)), {"s"}, {}))
            state.SkipWithError("publish failed");
    for (auto _ : state) {
        auto all = store.all_published();
        // Keeps a fast but incomplete answer from counting as a result.
        if (all.size() != 500)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_AllPublished500)->Unit(benchmark::kMillisecond);

void BM_FindMatches1000(benchmark::State& state)
{
    test::TempDir dir;
    models::WaitingRecord r;
    r.workspace = "ws";
    r.workflow = bench_workflow("wf");
    r.trigger = "channel_message";
    r.wait_node = "w";
    r.wait_kind = "wait.reply";
    r.deadline_iso = "2999-01-01T00:00:00+00:00";
    r.context = Json{{"text", std::string(500, 't')}};
    r.started_at = "2025-01-01T00:00:00+00:00";
    // One record is reused and the fields that differ are set again before each save. Channels
    // repeat every 50 records, so 20 of them share tg3, but the peer p3 occurs only at i = 3.
    for (int i = 0; i < 1000; ++i) {
        r.run_id = fmt::format("run{:04}", i);
        r.channel = fmt::format("tg{}", i % 50);
        r.peer = fmt::format("p{}", i);
        r.pattern = i % 3 == 0 ? fmt::format("(?i)order {}", i) : "";
        if (!waits::save(dir.path(), r))
            state.SkipWithError("save failed");
    }
    // Lives outside the loop, so each iteration gets the same cache and not a new one.
    waits::ProbeCache probes;
    for (auto _ : state) {
        auto found = waits::find_matches(dir.path(), probes, "tg3", "p3", "", "ORDER 3 is ready");
        // Only record 3 fits: channel tg3, peer p3, and, as 3 % 3 is 0, the pattern "(?i)order 3",
        // which finds "ORDER 3" whatever the case.
        if (found.size() != 1)
            state.SkipWithError("wrong matches");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindMatches1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
