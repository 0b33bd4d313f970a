// Dry runs: traces, simulated results, wait ordering, cycles, the step
// limit and sub-workflows that are or are not published.
#include <gtest/gtest.h>

#include "workflow_engine/engine_fixture.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using Trace = std::vector<std::string>;

// `wf` may be a temporary converted from a GraphBuilder. It outlives the coroutine because `run`
// drives the loop to its end before this call returns.
Result<Trace> dry(EngineHarness& h, const models::Workflow& wf, Json input = Json::object(),
                  std::string trigger = "on_demand")
{
    return h.run(h.engine->dry_run(std::move(input), "ws", wf, std::move(trigger)));
}

TEST(DryRun, TracesAndSimulatedResults)
{
    EngineHarness h;
    GraphBuilder g("d");
    g.node("s", "start.on_demand")
        .node("n", "act.notify", Json{{"template", "hi ${who}"}})
        .node("c", "route.condition", Json{{"field", "n.result"}, {"pattern", "^hi me$"}})
        .node("p", "act.group.post", Json{{"template", "${n.result}!"}, {"group", "g1"}})
        .node("x", "totally.unknown");
    // Edges without a named route follow "done". Only the condition node branches here.
    g.edge("s", "n").edge("n", "c").edge("c", "p", "in").edge("c", "x", "out");
    auto trace = dry(h, g, Json{{"who", "me"}});
    ASSERT_TRUE(trace) << trace.error().message();
    // The unknown kind behind the route not taken is never reached.
    EXPECT_EQ(*trace, (Trace{"s (start.on_demand) -> done", "n (act.notify) -> done", "c (route.condition) -> in",
                             "p (act.group.post) -> done"}));

    // The template now gives "hi you", which fails the anchored pattern, so the run takes "out"
    // and reaches the unknown kind. That fails the whole dry run instead of adding a trace line.
    auto fails = dry(h, g, Json{{"who", "you"}});
    ASSERT_FALSE(fails);
    EXPECT_EQ(fails.error().message(), "dry-run cannot execute node kind 'totally.unknown'");

    // No start node for the trigger: an empty trace. Nothing was recorded.
    GraphBuilder none("none");
    none.node("a", "route.parallel");
    // The "?" fallback keeps an error from passing as an empty trace.
    EXPECT_EQ(dry(h, none).value_or(Trace{"?"}), Trace{});
    // Checked after all three runs on this harness, the successful, the failed and the empty one.
    EXPECT_FALSE(fs::exists(h.root() / "runs"));
}

TEST(DryRun, WaitReplyVisitsTimeoutBeforeReply)
{
    EngineHarness h;
    GraphBuilder g("w");
    g.node("s", "start.on_demand")
        .node("w", "wait.reply", Json{{"timeout_secs", 600}})
        .node("r", "act.web")
        .node("t", "act.notify", Json{{"template", "${w.result}/${articles}"}})
        .node("d", "wait.delay")
        .node("w2", "wait.reply");
    // The reply edge is added first on purpose: the expected trace still follows the timeout
    // branch through t, d and w2 before it gets to r. The wait that sets no `timeout_secs` reports
    // 86400 seconds, and it lists both routes although no edge leaves it.
    g.edge("s", "w").edge("w", "r", "reply").edge("w", "t", "timeout").edge("t", "d").edge("d", "w2");
    auto trace = dry(h, g);
    ASSERT_TRUE(trace);
    EXPECT_EQ(*trace, (Trace{"s (start.on_demand) -> done", "w (wait.reply) -> reply|timeout (600s)",
                             "t (act.notify) -> done", "d (wait.delay) -> done",
                             "w2 (wait.reply) -> reply|timeout (86400s)", "r (act.web) -> done"}));
}

TEST(DryRun, CyclesAndTheStepLimit)
{
    EngineHarness h;
    GraphBuilder cycle("c");
    cycle.node("s", "start.on_demand").node("a", "route.parallel").edge("s", "a").edge("a", "s");
    // Each node is visited once, so the edge back to s ends the walk. An error would become an
    // empty trace of size 0 and fail the check.
    EXPECT_EQ(dry(h, cycle).value_or(Trace{}).size(), 2u);

    // Both sides of the limit: 100 steps still pass, the 101st is an error and no partial trace is
    // returned.
    for (int n : {100, 101}) {
        GraphBuilder g("long");
        // n0 counts as a step, so the loop starts at 1 and the chain holds exactly n nodes.
        g.node("n0", "start.on_demand");
        for (int i = 1; i < n; ++i)
            g.node("n" + std::to_string(i), "route.parallel").edge("n" + std::to_string(i - 1), "n" + std::to_string(i));
        auto trace = dry(h, g);
        if (n == 100) {
            ASSERT_TRUE(trace);
            EXPECT_EQ(trace->size(), 100u);
        } else {
            ASSERT_FALSE(trace);
            EXPECT_EQ(trace.error().message(), "dry-run exceeded 100 steps");
        }
    }
}

TEST(DryRun, SubWorkflows)
{
    EngineHarness h;
    GraphBuilder child("child");
    child.node("s", "start.on_demand").node("a", "route.parallel").edge("s", "a");
    // Only "child" is published. "draft-only" is never created, yet calling it in a dry run is not
    // an error.
    ASSERT_TRUE(h.engine->publish("ws", child));
    GraphBuilder g("parent");
    g.node("s", "start.on_demand")
        .node("known", "act.call_workflow", Json{{"workflow_id", "child"}})
        .node("unknown", "act.call_workflow", Json{{"workflow_id", "draft-only"}})
        .node("out", "act.notify", Json{{"template", "[${known.result}][${unknown.result}]"}});
    g.edge("s", "known").edge("known", "unknown").edge("unknown", "out");
    auto trace = dry(h, g);
    ASSERT_TRUE(trace);
    // Index 2 follows s and known.
    EXPECT_EQ(trace->at(2), "unknown (act.call_workflow) -> done");
    // The simulated results show what each node would have produced.
    GraphBuilder probe = g;
    // Anchored at both ends, the pattern matches only `[[dry] sub-workflow child (2)][]`. The 2
    // agrees with the child's two nodes, and the empty second pair of brackets is the result of
    // the unpublished call.
    probe.node("c", "route.condition", Json{{"field", "out.result"}, {"pattern", "^\\[\\[dry\\] sub-workflow child \\(2\\)\\]\\[\\]$"}});
    // Only the "in" route has an edge, so `yes` ends the trace only if the pattern matched.
    // Otherwise the last entry would be c.
    probe.node("yes", "route.parallel").edge("out", "c").edge("c", "yes", "in");
    auto seen = dry(h, probe);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->back(), "yes (route.parallel) -> done");
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
