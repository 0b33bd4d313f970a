// The engine front: only published versions run, disabled workflows run
// only on demand or from a room, and publishing refreshes the scheduler.
#include <gtest/gtest.h>

#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/scheduler.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_engine::test {
namespace {

// Takes one workflow id through draft, published and disabled, calling run_triggered at each
// stage. The order matters: the draft has to be refused before publish is called, and the last
// loop needs a published workflow so that the refusal names the disabled state instead.
TEST(Front, RunsOnlyPublishedAndEnabledForAutomaticTriggers)
{
    EngineHarness h;
    GraphBuilder g("wf");
    g.node("s", "start.schedule", Json{{"cron", "0 9 * * *"}}).node("a", "route.parallel").edge("s", "a");
    ASSERT_TRUE(h.engine->store().save_draft("ws", g));
    auto draft = h.run(h.engine->run_triggered("ws", "wf", "on_demand", Json::object()));
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().message(), "workflow 'wf' is not published");

    ASSERT_TRUE(h.engine->publish("ws", g));
    // The single start.schedule node yields one job. This count gives the empty list after
    // set_disabled its meaning.
    EXPECT_EQ(scheduler::load(h.root()).size(), 1u);
    ASSERT_TRUE(h.engine->store().set_disabled("ws", "wf", true));
    EXPECT_TRUE(scheduler::load(h.root()).empty());  // set_disabled refreshes the jobs
    for (const char* trigger : {"on_demand", "group"}) {
        auto id = h.run(h.engine->run_triggered("ws", "wf", trigger, Json::object()));
        ASSERT_TRUE(id) << trigger;
        // The status is read without polling, because h.run returns only once the run has ended;
        // the graph has no wait node to pause it.
        EXPECT_EQ(h.engine->store().get_run("wf", *id)->status, models::RunStatus::Success);
    }
    for (const char* trigger : {"schedule", "file_update", "channel_message", "interval"}) {
        auto refused = h.run(h.engine->run_triggered("ws", "wf", trigger, Json::object()));
        ASSERT_FALSE(refused) << trigger;
        EXPECT_EQ(refused.error().message(), "workflow 'wf' is disabled \u2014 enable it to run automatic triggers");
    }
}

TEST(Front, FailedPublishLeavesTheSchedulerAlone)
{
    EngineHarness h;
    GraphBuilder good("wf");
    good.node("s", "start.schedule", Json{{"cron", "0 9 * * *"}});
    ASSERT_TRUE(h.engine->store().save_draft("ws", good));
    ASSERT_TRUE(h.engine->publish("ws", good));
    // Keeps the raw text of the job file, so the later comparison catches a rewrite as well as an
    // added or lost job.
    auto before = workflows::read_file_quietly(scheduler::job_file(h.root()));
    GraphBuilder bad("other");
    // The edge leads to a node the graph does not have, which makes publish fail. The cron is
    // valid, so a job for "other" would show up in the file if jobs were written despite the
    // failure.
    bad.node("s", "start.schedule", Json{{"cron", "0 9 * * *"}}).edge("s", "nowhere");
    ASSERT_FALSE(h.engine->publish("ws", bad));
    EXPECT_EQ(workflows::read_file_quietly(scheduler::job_file(h.root())), before);

    // Deleting the draft drops its published version and its jobs.
    ASSERT_TRUE(h.engine->store().delete_draft("ws", "wf"));
    EXPECT_TRUE(scheduler::load(h.root()).empty());
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
