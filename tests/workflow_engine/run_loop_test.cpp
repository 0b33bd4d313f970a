// Whole runs on a temporary data directory, checked through the hops, the
// status, the run record, the report and the events a real SSE client of
// /api/events reads.
#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "workflow_engine/run_fixture.hpp"
#include "workflow_engine/sweeper.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using models::RunStatus;

// s -> a1 -> ... -> a<n>, every node route.parallel after the start.
GraphBuilder chain(const std::string& id, int n)
{
    GraphBuilder g(id);
    g.node("s", "start.on_demand");
    std::string prev = "s";
    for (int i = 1; i <= n; ++i) {
        std::string name = "a" + std::to_string(i);
        g.node(name, "route.parallel").edge(prev, name);
        prev = name;
    }
    return g;
}

TEST(RunLoop, DiamondRunsDepthFirstAndJoinsOnce)
{
    RunFixture f;
    GraphBuilder g("diamond");
    g.node("A", "start.on_demand").node("B", "route.parallel").node("C", "start.schedule").node("D", "route.parallel");
    g.edge("A", "B").edge("A", "C").edge("B", "D").edge("C", "D");
    auto id = f.run(g, "on_demand", Json{{"who", "me"}});
    ASSERT_TRUE(id) << id.error().message();

    auto run = f.record("diamond", *id);
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_EQ(run.status, RunStatus::Success);
    EXPECT_FALSE(run.error);
    EXPECT_TRUE(run.finished_at);
    EXPECT_EQ(run.trigger, (Json{{"kind", "on_demand"}}));
    EXPECT_EQ(run.context["who"], "me");
    EXPECT_EQ(run.context["D.result"], "parallel");
    // The last hop is C, a start node whose result is the empty text.
    EXPECT_EQ(f.report("diamond", *id), "");

    auto events = f.events_of(*id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "workflow.run.started");
    EXPECT_EQ(to_compact_json(events[0].data),
              fmt::format(R"({{"workflow_id":"diamond","run_id":"{}","trigger":"on_demand"}})", *id));
    EXPECT_EQ(to_compact_json(events[1].data),
              fmt::format(R"({{"workflow_id":"diamond","run_id":"{}","status":"success"}})", *id));

    // One index line per run.
    auto index = workflows::read_file_quietly(f.h.engine->store().runs_dir("diamond") / "index.jsonl");
    ASSERT_TRUE(index);
    EXPECT_EQ(std::count(index->begin(), index->end(), '\n'), 1);
}

TEST(RunLoop, StepBudget)
{
    RunFixture f;
    // max_steps 3 on a chain of four nodes: three run.
    auto three = chain("budget", 3).max_steps(3);
    auto id = f.run(three);
    ASSERT_TRUE(id);
    auto run = f.record("budget", *id);
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "a1", "a2"}));
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error.value_or(""), "max_steps (3) exceeded");
    auto events = f.events_of(*id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().data["status"], "error");
    // The report is written for an error run too: the last node's result.
    EXPECT_EQ(f.report("budget", *id), "parallel");

    // max_steps 0 means 100: a start and 99 nodes pass, one more does not.
    auto fits = f.run(chain("fits", 99));
    EXPECT_EQ(f.record("fits", *fits).status, RunStatus::Success);
    auto over = f.run(chain("over", 100));
    auto over_run = f.record("over", *over);
    EXPECT_EQ(over_run.hops.size(), 100u);
    EXPECT_EQ(over_run.error.value_or(""), "max_steps (100) exceeded");
}

TEST(RunLoop, CycleBackToAnActionIsNotFollowed)
{
    RunFixture f;
    GraphBuilder g("cycle");
    g.node("s", "start.on_demand").node("a", "route.parallel").node("b", "route.parallel");
    g.edge("s", "a").edge("a", "b").edge("b", "a");
    auto id = f.run(g);
    auto run = f.record("cycle", *id);
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "a", "b"}));
    EXPECT_EQ(run.status, RunStatus::Success);
}

TEST(RunLoop, CycleBackToAWaitPausesAgain)
{
    RunFixture f;
    GraphBuilder g("loop");
    g.node("s", "start.on_demand").node("w", "wait.delay", Json{{"delay_secs", 60}}).node("a", "route.parallel");
    g.node("x", "route.parallel");
    g.edge("s", "w").edge("s", "x").edge("w", "a").edge("a", "w");
    auto id = f.run(g);
    ASSERT_TRUE(id);

    // The wait on the first branch pauses the whole run; x waits on the stack.
    auto paused = f.record("loop", *id);
    EXPECT_EQ(paused.status, RunStatus::Waiting);
    EXPECT_EQ(RunFixture::hops(paused), (std::vector<std::string>{"s", "w:wait"}));
    EXPECT_FALSE(paused.finished_at);
    auto events = f.events_of(*id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, "workflow.run.waiting");
    EXPECT_EQ(to_compact_json(events[1].data),
              fmt::format(R"({{"workflow_id":"loop","run_id":"{}","node":"w","deadline":"2026-03-02T10:01:00+00:00"}})",
                          *id));
    auto rec = workflows::waits::load(f.h.root(), *id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->stack, (std::vector<std::string>{"x"}));
    EXPECT_EQ(rec->waits_taken, 0u);
    EXPECT_EQ(f.report("loop", *id), "");  // no report for a paused run
    EXPECT_FALSE(f.h.services().registry->is_live(*id));

    // The sweeper continues it after its deadline: a runs, the edge back to
    // the wait pauses the run again.
    f.h.clock->advance(std::chrono::seconds(61));
    EXPECT_EQ(f.h.run(sweep_once(f.h.services())), 1u);
    auto again = f.record("loop", *id);
    EXPECT_EQ(again.status, RunStatus::Waiting);
    EXPECT_EQ(RunFixture::hops(again), (std::vector<std::string>{"s", "w:wait", "w", "a", "w:wait"}));
    EXPECT_EQ(again.context["w.result"], "done");
    auto second = workflows::waits::load(f.h.root(), *id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->waits_taken, 1u);
    EXPECT_EQ(second->stack, (std::vector<std::string>{"x"}));
    auto more = f.events_of(*id);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].type, "workflow.run.waiting");
}

TEST(RunLoop, CancelBeforeTheNextNode)
{
    RunFixture f;
    GraphBuilder g("chat");
    g.node("s", "start.channel").node("a", "route.parallel").edge("s", "a");
    auto registry = f.h.services().registry;
    // Newer input of the conversation arrives as the run announces itself.
    f.api.app->events.set_recorder([registry](std::string_view, std::string_view type, const Json&) {
        if (type == "workflow.run.started")
            registry->cancel_convo("tg", "42");
    });
    auto id = f.run(g, "channel_message", Json{{"channel", "tg"}, {"peer", "42"}});
    auto run = f.record("chat", *id);
    EXPECT_EQ(run.status, RunStatus::Cancelled);
    EXPECT_EQ(run.error.value_or(""), "cancelled by superseding input for this conversation");
    EXPECT_TRUE(run.hops.empty());
    auto events = f.events_of(*id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().data["status"], "cancelled");

    // Without a peer text the run is bound to no conversation.
    auto free = f.run(g, "channel_message", Json{{"channel", "tg"}, {"peer", 42}});
    EXPECT_EQ(f.record("chat", *free).status, RunStatus::Success);
}

TEST(RunLoop, MissingNodeEndsTheRun)
{
    RunFixture f;
    GraphBuilder g("gap");
    g.node("s", "start.on_demand").node("w", "wait.delay").edge("s", "w");
    auto id = f.run(g);
    ASSERT_TRUE(id);
    f.events_of(*id);
    // A paused run whose saved stack names a node the graph lacks.
    auto rec = workflows::waits::load(f.h.root(), *id);
    ASSERT_TRUE(rec);
    rec->stack = {"ghost"};
    ASSERT_TRUE(workflows::waits::save(f.h.root(), *rec));
    EXPECT_EQ(f.resume(*id, "done"), ResumeOutcome::Walked);
    auto run = f.record("gap", *id);
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error.value_or(""), "node 'ghost' missing from graph");
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "w:wait", "w"}));
    auto events = f.events_of(*id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data["status"], "error");
}

TEST(RunLoop, NestingDepth)
{
    RunFixture f;
    auto five = f.run(chain("deep", 1), "on_demand", Json::object(), 5);
    ASSERT_TRUE(five);
    EXPECT_EQ(f.record("deep", *five).status, RunStatus::Success);
    f.events_of(*five);

    auto six = f.run(chain("deeper", 1), "on_demand", Json::object(), 6);
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message(), "workflow nesting too deep (max 5)");
    EXPECT_FALSE(fs::exists(f.h.engine->store().runs_dir("deeper")));
    // No event either: the next one on the stream belongs to a later run.
    auto later = f.run(chain("later", 1));
    auto events = f.events_of(*later);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].data["workflow_id"], "later");
}

TEST(RunLoop, FailingNodeEndsTheRun)
{
    RunFixture f;
    GraphBuilder g("fails");
    g.node("s", "start.on_demand").node("a", "route.parallel").node("m", "act.group").node("z", "route.parallel");
    g.edge("s", "a").edge("a", "m").edge("m", "z");
    g.deliver_to({"tg|123", "abc"});
    auto id = f.run(g);
    auto run = f.record("fails", *id);
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error.value_or(""), "act.group node 'm' needs a group");
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "a"}));
    EXPECT_FALSE(run.context.contains("m.result"));
    EXPECT_EQ(f.report("fails", *id), "parallel");
}

TEST(RunLoop, InteractionRecordsAreKeptInTheContext)
{
    RunFixture f;
    GraphBuilder g("talk");
    g.node("s", "start.on_demand");
    models::NodeInteraction talk;
    talk.id = "i1";
    talk.kind = "post";
    g.wf().nodes[0].interactions.push_back(talk);
    auto id = f.run(g);
    auto run = f.record("talk", *id);
    EXPECT_EQ(run.status, RunStatus::Success);
    EXPECT_EQ(to_compact_json(run.context["s.interactions"]),
              R"([{"id":"i1","kind":"post","result":{"ok":false,"kind":"post","error":"unknown interaction kind 'post'"}}])");
}

TEST(RunLoop, ReportOfARun)
{
    RunFixture f;
    GraphBuilder g("rep");
    g.node("s", "start.on_demand").node("last", "route.parallel").edge("s", "last");
    g.deliver_to({"tg|123", "a|b|c", "abc"});
    struct Row {
        Json vars;
        const char* report;
    };
    const Row rows[] = {
        {{{"report", "Done"}, {"result", "r"}}, "Done"},
        {{{"report", ""}}, "parallel"},
        {{{"report", 5}, {"result", "r"}}, "r"},
        {{{"result", {{"k", 1}}}}, R"({"k":1})"},
        {Json::object(), "parallel"},
    };
    for (const auto& row : rows) {
        auto id = f.run(g, "on_demand", row.vars);
        ASSERT_TRUE(id);
        EXPECT_EQ(f.report("rep", *id), row.report) << to_compact_json(row.vars);
        f.events_of(*id);
    }

    // Without a start node the run ends at once: success, no hops, and an
    // empty report that is still written.
    GraphBuilder none("nostart");
    none.node("a", "route.parallel");
    auto id = f.run(none);
    auto run = f.record("nostart", *id);
    EXPECT_EQ(run.status, RunStatus::Success);
    EXPECT_TRUE(run.hops.empty());
    EXPECT_TRUE(fs::exists(f.h.engine->store().runs_dir("nostart") / (*id + ".report.md")));
    EXPECT_EQ(f.report("nostart", *id), "");
}

TEST(RunLoop, UnsavedWaitEndsTheRunInError)
{
    RunFixture f;
    // The waiting folder cannot be made: a file stands in its place.
    fs::create_directories(f.h.root() / "runs");
    std::ofstream(workflows::waits::waiting_dir(f.h.root())) << "x";
    GraphBuilder g("nowait");
    g.node("s", "start.on_demand").node("w", "wait.delay").edge("s", "w");
    auto id = f.run(g);
    ASSERT_TRUE(id);
    auto run = f.record("nowait", *id);
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_NE(run.error.value_or("").find("waiting"), std::string::npos) << run.error.value_or("");
    auto events = f.events_of(*id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, "workflow.run.finished");
    EXPECT_EQ(events[1].data["status"], "error");
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
