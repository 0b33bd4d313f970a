// The scheduler on a hand-moved clock: jobs from published workflows, fires
// through the engine front, retries after 2, 4 and 6 s, two workspaces, fire
// keys seen before, crons that never fire, removed schedule nodes, a
// refresh during a running fire and a wall clock that steps both ways.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/scheduler.hpp"
#include "workflows/dedup.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_engine::test {
namespace {

struct SchedulerTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    EngineHarness h;

    models::Workflow scheduled(const std::string& id, Json extra, std::string kind = "start.schedule")
    {
        GraphBuilder g(id);
        g.node("tick", std::move(kind), std::move(extra)).node("a", "route.parallel").edge("tick", "a");
        return g;
    }
    void publish(const std::string& ws, const models::Workflow& wf)
    {
        auto v = h.engine->publish(ws, wf);
        ASSERT_TRUE(v) << v.error().to_string();
    }
    scheduler::JobTable jobs() { return scheduler::load(h.root()); }
    std::vector<Json> runs(const std::string& wf) { return h.engine->store().list_runs(wf); }
    // Moves the clock on and lets the loops notice.
    void pump(std::chrono::milliseconds step)
    {
        h.clock->advance(step);
        h.io.restart();
        h.io.run_for(std::chrono::milliseconds(40));
    }
};

TEST_F(SchedulerTest, JobsFromPublishedWorkflows)
{
    publish("ws", scheduled("cron", Json{{"cron", "*/15 9-17 * * *"}, {"overlap", "queue"}, {"catch_up", true}}));
    publish("ws", scheduled("every", Json{{"every_secs", 150}}, "start.interval"));
    publish("ws", scheduled("never", Json{{"cron", "0 0 31 2 *"}}));
    publish("ws", scheduled("blank", Json{{"cron", ""}}));
    auto table = jobs();
    ASSERT_EQ(table.size(), 2u);
    const auto& cron = table.at("ws:cron:tick");
    EXPECT_EQ(cron.next_run, "2026-03-02T10:15:00+00:00");
    EXPECT_FALSE(cron.last_run);
    EXPECT_EQ(cron.overlap, "queue");
    EXPECT_TRUE(cron.catch_up);
    EXPECT_TRUE(cron.enabled);
    EXPECT_EQ(table.at("ws:every:tick").cron, "*/2 * * * *");

    // Publishing again with the same cron keeps the job's times; a disabled
    // workflow and a removed schedule node lose their jobs.
    publish("ws", scheduled("cron", Json{{"cron", "*/15 9-17 * * *"}}));
    EXPECT_EQ(jobs().at("ws:cron:tick").next_run, "2026-03-02T10:15:00+00:00");
    ASSERT_TRUE(h.engine->store().set_disabled("ws", "every", true));
    GraphBuilder plain("cron");
    plain.node("go", "start.on_demand");
    publish("ws", plain);
    EXPECT_TRUE(jobs().empty());
}

TEST_F(SchedulerTest, LoopFiresDueJobsWithTheirLabels)
{
    publish("ws", scheduled("brief", Json{{"cron", "*/5 * * * *"}}, "start.briefing"));
    publish("ws", scheduled("every", Json{{"every_secs", 300}}, "start.interval"));
    publish("ws", scheduled("plain", Json{{"cron", "5 10 * * *"}}));
    boost::asio::co_spawn(h.io, scheduler::run_loop(h.engine), boost::asio::detached);
    for (int i = 0; i < 60 && runs("plain").empty(); ++i)
        pump(std::chrono::seconds(5));
    ASSERT_EQ(runs("brief").size(), 1u);
    ASSERT_EQ(runs("every").size(), 1u);
    ASSERT_EQ(runs("plain").size(), 1u);
    auto check = [&](const std::string& wf, const char* label) {
        auto run = h.engine->store().get_run(wf, runs(wf)[0]["id"].get<std::string>());
        ASSERT_TRUE(run);
        EXPECT_EQ(run->trigger["kind"], label) << wf;
        EXPECT_EQ(run->context["scheduled_time"], "2026-03-02T10:05:00+00:00") << wf;
        EXPECT_EQ(run->context["node_id"], "tick") << wf;
        EXPECT_EQ(run->status, models::RunStatus::Success) << wf;
    };
    check("brief", "briefing");
    check("every", "interval");
    check("plain", "schedule");
    auto job = jobs().at("ws:brief:tick");
    EXPECT_EQ(job.last_run.value_or(""), "2026-03-02T10:05:00+00:00");
    EXPECT_EQ(job.next_run, "2026-03-02T10:10:00+00:00");
    EXPECT_FALSE(job.running);
}

TEST_F(SchedulerTest, LoopSleepsToTheDueTimeAndFiresOnIt)
{
    using namespace std::chrono_literals;
    publish("ws", scheduled("plain", Json{{"cron", "5 10 * * *"}}));
    // How long the loop sleeps from a few moments: until the next minute
    // boundary at the latest, or the due time when that is sooner.
    struct Case {
        std::chrono::milliseconds from_epoch;
        std::chrono::milliseconds sleep;
    };
    for (const Case& c :
         {Case{0ms, 60'000ms}, Case{4min + 59'500ms, 500ms}, Case{4min + 1ms, 59'999ms}, Case{30'250ms, 29'750ms}})
        EXPECT_EQ(scheduler::until_next_look(h.root(), test_epoch() + c.from_epoch), c.sleep) << c.from_epoch.count();

    // The loop started just before the due minute wakes on it, not on a
    // fixed step of its own: nothing fires a millisecond early, the run
    // starts as the clock reaches 10:05:00.
    h.clock->set(test_epoch() + 4min + 57'300ms);
    boost::asio::co_spawn(h.io, scheduler::run_loop(h.engine), boost::asio::detached);
    pump(0ms);
    pump(2'699ms);
    EXPECT_TRUE(runs("plain").empty());
    pump(1ms);
    ASSERT_EQ(runs("plain").size(), 1u);
    auto run = h.engine->store().get_run("plain", runs("plain")[0]["id"].get<std::string>());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->context["scheduled_time"], "2026-03-02T10:05:00+00:00");
}

// The wall clock stepping back (a minute, an hour, a day) and ahead (a day)
// under a per-minute job: each step's first look fires the due time of the
// new clock, the times met again fire again, and a step ahead fires once,
// for the latest time passed.
TEST_F(SchedulerTest, DueTimesFollowTheWallClockBothWays)
{
    using namespace std::chrono_literals;
    publish("ws", scheduled("minutely", Json{{"cron", "* * * * *"}}));
    struct Look {
        const char* step;
        std::chrono::seconds from_epoch;  // the wall clock, from 10:00:00
        const char* fires_for;            // empty: nothing fires
    };
    const Look looks[] = {
        {"the first minute", 1min, "2026-03-02T10:01:00+00:00"},
        {"the next", 2min, "2026-03-02T10:02:00+00:00"},
        {"back 50 s", 1min + 10s, "2026-03-02T10:01:00+00:00"},
        {"back an hour", -58min - 30s, "2026-03-02T09:01:00+00:00"},
        {"the next on the new clock", -58min, "2026-03-02T09:02:00+00:00"},
        {"half a minute on", -57min - 30s, ""},
        {"back a day", -24h - 57min - 20s, "2026-03-01T09:02:00+00:00"},
        {"ahead a day", -54min - 40s, "2026-03-02T09:05:00+00:00"},
        {"half a minute on", -54min - 10s, ""},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.step);
        h.clock->set(test_epoch() + look.from_epoch);
        auto fires = scheduler::take_due(*h.engine, h.clock->wall());
        if (*look.fires_for == '\0') {
            EXPECT_TRUE(fires.empty());
            continue;
        }
        ASSERT_EQ(fires.size(), 1u);
        EXPECT_EQ(fires[0].job.next_run, look.fires_for);
        h.run(scheduler::fire(h.engine, std::move(fires[0])));
    }
    // Every fire ran, each with the time it was for.
    std::multiset<std::string> scheduled;
    for (const auto& listed : runs("minutely"))
        if (auto run = h.engine->store().get_run("minutely", listed["id"].get<std::string>()))
            scheduled.insert(run->context.value("scheduled_time", ""));
    std::multiset<std::string> expected;
    for (const Look& look : looks)
        if (*look.fires_for != '\0')
            expected.insert(look.fires_for);
    EXPECT_EQ(scheduled, expected);
}

TEST_F(SchedulerTest, SameWorkflowInTwoWorkspacesBothFire)
{
    publish("ws1", scheduled("daily", Json{{"cron", "5 10 * * *"}}));
    publish("ws2", scheduled("daily", Json{{"cron", "5 10 * * *"}}));
    h.clock->set(test_epoch() + std::chrono::minutes(5));
    auto fires = scheduler::take_due(*h.engine, h.clock->wall());
    ASSERT_EQ(fires.size(), 2u);
    for (auto& f : fires)
        h.run(scheduler::fire(h.engine, std::move(f)));
    EXPECT_EQ(runs("daily").size(), 2u);
}

TEST_F(SchedulerTest, SeenFireKeyIsSkippedButAdvanced)
{
    publish("ws", scheduled("once", Json{{"cron", "5 10 * * *"}}));
    auto job = jobs().at("ws:once:tick");
    EXPECT_FALSE(workflows::dedup::seen(h.root(), scheduler::fire_key(job, job.next_run)));
    h.clock->set(test_epoch() + std::chrono::minutes(5));
    EXPECT_TRUE(scheduler::take_due(*h.engine, h.clock->wall()).empty());
    auto after = jobs().at("ws:once:tick");
    EXPECT_EQ(after.next_run, "2026-03-03T10:05:00+00:00");
    EXPECT_FALSE(after.last_run);
    EXPECT_FALSE(after.running);
    EXPECT_TRUE(runs("once").empty());
}

TEST_F(SchedulerTest, RetriesAfterTwoFourSixSecondsAndRefreshKeepsRunning)
{
    publish("ws", scheduled("flaky", Json{{"cron", "5 10 * * *"}}));
    auto published = h.engine->store().published_dir("ws") / "flaky.json";
    auto saved = workflows::read_file_quietly(published);
    ASSERT_TRUE(saved);
    fs::remove(published);  // the first runs fail: not published
    h.clock->set(test_epoch() + std::chrono::minutes(5));
    auto fires = scheduler::take_due(*h.engine, h.clock->wall());
    ASSERT_EQ(fires.size(), 1u);
    boost::asio::co_spawn(h.io, scheduler::fire(h.engine, std::move(fires[0])), boost::asio::detached);
    auto sleeps = [&] { return h.clock->sleeps_started(); };
    pump(std::chrono::milliseconds(0));
    EXPECT_EQ(sleeps(), 1);  // first try failed, waiting 2 s
    pump(std::chrono::milliseconds(1900));
    EXPECT_EQ(sleeps(), 1);
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(sleeps(), 2);  // second try failed, waiting 4 s
    // A refresh while the fire is alive leaves the job running.
    std::ofstream(published) << *saved;
    h.engine->refresh_scheduler();
    EXPECT_TRUE(jobs().at("ws:flaky:tick").running);
    pump(std::chrono::milliseconds(3900));
    EXPECT_EQ(sleeps(), 2);
    EXPECT_TRUE(runs("flaky").empty());
    pump(std::chrono::milliseconds(100));  // the third try runs it
    EXPECT_EQ(sleeps(), 2);
    EXPECT_EQ(runs("flaky").size(), 1u);
    EXPECT_FALSE(jobs().at("ws:flaky:tick").running);

    // Without a published version every try fails: 2 + 4 + 6 s, then the
    // job is free again.
    fs::remove(published);
    h.clock->set(test_epoch() + std::chrono::hours(24) + std::chrono::minutes(5));
    fires = scheduler::take_due(*h.engine, h.clock->wall());
    ASSERT_EQ(fires.size(), 1u);
    boost::asio::co_spawn(h.io, scheduler::fire(h.engine, std::move(fires[0])), boost::asio::detached);
    pump(std::chrono::milliseconds(0));
    pump(std::chrono::seconds(2));
    pump(std::chrono::seconds(4));
    pump(std::chrono::milliseconds(5900));
    EXPECT_TRUE(jobs().at("ws:flaky:tick").running);
    EXPECT_EQ(sleeps(), 5);
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(sleeps(), 5);
    EXPECT_FALSE(jobs().at("ws:flaky:tick").running);
    EXPECT_EQ(runs("flaky").size(), 1u);
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
