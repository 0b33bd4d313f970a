// Pausing and continuing runs: a reply and the sweeper's timeout, delays,
// the limit of 20 waits, and two continuations of one record at once.
#include <algorithm>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "workflow_engine/run_fixture.hpp"
#include "workflow_engine/sweeper.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using models::RunStatus;
namespace waits = workflows::waits;

// The wait node has two ways out, "reply" to r and "timeout" to t, so the last hop of a run shows
// which one was taken.
GraphBuilder reply_graph()
{
    GraphBuilder g("ask");
    g.node("s", "start.channel");
    g.node("w", "wait.reply", Json{{"channel", " "}, {"timeout_secs", 600}, {"pattern", "(?i)^ok"}});
    g.node("r", "route.parallel").node("t", "route.parallel");
    g.edge("s", "w").edge("w", "r", "reply").edge("w", "t", "timeout");
    return g;
}

TEST(Resume, ReplyContinuesOnTheReplyRoute)
{
    RunFixture f;
    auto id = f.run(reply_graph(), "channel_message", Json{{"channel", "tg"}, {"peer", "42"}});
    ASSERT_TRUE(id);
    // Reads the events up to the pause off the stream, so that the later events_of call sees only
    // what the continuation sends.
    f.events_of(*id);
    // A blank channel setting waits on the context's channel and peer.
    auto rec = waits::load(f.h.root(), *id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->channel, "tg");
    EXPECT_EQ(rec->peer, "42");
    EXPECT_EQ(rec->pattern, "(?i)^ok");
    // The run starts at 10:00:00 on the test clock, and 600 seconds later is 10:10:00.
    EXPECT_EQ(rec->deadline_iso, "2026-03-02T10:10:00+00:00");

    waits::ProbeCache probes;
    // Channel and peer are right here and only the text differs: "nope" fails the pattern, while
    // "OK then" passes because (?i) ignores case.
    EXPECT_TRUE(waits::find_matches(f.h.root(), probes, "tg", "42", "", "nope", f.h.clock->wall()).empty());
    auto matches = waits::find_matches(f.h.root(), probes, "tg", "42", "", "OK then", f.h.clock->wall());
    ASSERT_EQ(matches.size(), 1u);
    spawn_resume_for_records(f.h.services(), "tg", matches,
                             Json{{"text", "OK then"}, {"peer", "42"}, {"peer_title", nullptr}, {"sender_uid", 7}});
    // The resume was only spawned and needs the context to run. An io_context that has run out of
    // work stays stopped, and run() would return at once without restart().
    f.h.io.restart();
    f.h.io.run();

    auto run = f.record("ask", *id);
    EXPECT_EQ(run.status, RunStatus::Success);
    // hops() writes "node:route" but leaves out the route "done", so w appears twice: once for the
    // pause and once for the reply.
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "w:wait", "w:reply", "r"}));
    EXPECT_EQ(run.context["w.result"], "OK then");
    EXPECT_EQ(run.context["reply_channel"], "tg");
    EXPECT_EQ(run.context["sender_uid"], 7);
    // The reply carried peer_title as null, and a null variable is not put into the context.
    EXPECT_FALSE(run.context.contains("peer_title"));
    EXPECT_FALSE(waits::load(f.h.root(), *id));
    EXPECT_FALSE(fs::exists(waits::waiting_dir(f.h.root()) / (*id + ".claim")));
    auto events = f.events_of(*id);
    // One event means the continuation announces no second "workflow.run.started"; events_of would
    // have returned that too.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data["status"], "success");

    // The record is gone: a second continuation does nothing.
    EXPECT_EQ(f.resume(*id, "reply"), ResumeOutcome::NoRecord);
}

TEST(Resume, SweeperTimesOutReplyWaitsOnlyAfterTheDeadline)
{
    RunFixture f;
    auto id = f.run(reply_graph(), "channel_message", Json{{"channel", "tg"}, {"peer", "42"}});
    ASSERT_TRUE(id);
    f.h.clock->advance(std::chrono::seconds(599));
    // At 599 seconds the 600 second wait has one second left, so the sweep continues nothing and
    // returns 0.
    EXPECT_EQ(f.h.run(sweep_once(f.h.services())), 0u);
    // A reply that arrives expired is left to the sweeper.
    auto rec = waits::load(f.h.root(), *id);
    f.h.clock->advance(std::chrono::seconds(1));
    // The clock now stands exactly on the deadline, which already counts as expired: the reply
    // leaves the run waiting, and the sweep at the same instant takes it.
    f.h.run(resume_for_records(f.h.services(), "tg", {*rec}, Json{{"text", "ok"}}));
    EXPECT_EQ(f.record("ask", *id).status, RunStatus::Waiting);

    EXPECT_EQ(f.h.run(sweep_once(f.h.services())), 1u);
    auto run = f.record("ask", *id);
    EXPECT_EQ(run.status, RunStatus::Success);
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "w:wait", "w:timeout", "t"}));
    EXPECT_EQ(run.context["w.result"], "timeout");
}

TEST(Resume, DelayDurations)
{
    RunFixture f;
    struct Row {
        Json extra;
        const char* deadline;
    };
    // Deadlines count from 10:00:00. With no setting the delay is one hour; "90m" gives 11:30. The
    // fourth row shows that an empty delay_secs still takes precedence over delay: the result is
    // the one hour default, not 30 seconds.
    const Row rows[] = {
        {Json(), "2026-03-02T11:00:00+00:00"},
        {Json{{"delay_secs", "90m"}}, "2026-03-02T11:30:00+00:00"},
        {Json{{"delay", 30}}, "2026-03-02T10:00:30+00:00"},
        {Json{{"delay_secs", ""}, {"delay", 30}}, "2026-03-02T11:00:00+00:00"},
        {Json{{"timeout_secs", 5}}, "2026-03-02T10:00:05+00:00"},
    };
    for (const auto& row : rows) {
        GraphBuilder g("delay");
        g.node("s", "start.on_demand").node("d", "wait.delay", row.extra).node("a", "route.parallel");
        g.edge("s", "d").edge("d", "a");
        auto id = f.run(g);
        auto rec = waits::load(f.h.root(), *id);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->wait_kind, "wait.delay");
        EXPECT_EQ(rec->deadline_iso, row.deadline) << to_compact_json(row.extra);
        // A delay is never continued on a reply's route by the sweeper.
        f.h.clock->advance(std::chrono::hours(2));
        EXPECT_EQ(f.h.run(sweep_once(f.h.services())), 1u);
        // Back to the start time, since each row's deadline is worked out from 10:00:00.
        f.h.clock->set(test_epoch());
        auto run = f.record("delay", *id);
        EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "d:wait", "d", "a"}));
        EXPECT_EQ(run.context["d.result"], "done");
    }
}

// The edge from w back to itself makes the run pause again after each continuation, until the
// limit ends it.
TEST(Resume, TwentyWaitsAtMost)
{
    RunFixture f;
    GraphBuilder g("again");
    g.node("s", "start.on_demand").node("w", "wait.delay", Json{{"delay_secs", 1}}).edge("s", "w").edge("w", "w");
    auto id = f.run(g);
    ASSERT_TRUE(id);
    // Starts at 1 because f.run has already paused the run once.
    int pauses = 1;
    while (waits::load(f.h.root(), *id)) {
        f.h.clock->advance(std::chrono::seconds(2));
        ASSERT_EQ(f.h.run(sweep_once(f.h.services())), 1u);
        // The sweep that ends the run leaves no record behind, so it is not counted as a pause.
        if (waits::load(f.h.root(), *id))
            ++pauses;
        // Ends the test if the limit never takes effect; otherwise the loop would go on for ever.
        ASSERT_LT(pauses, 30);
    }
    // The twentieth pause is still continued; it is the attempt at a twenty-first that turns the
    // run into an error.
    EXPECT_EQ(pauses, 20);
    auto run = f.record("again", *id);
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error.value_or(""), "max waits (20) exceeded \u2014 break the follow-up loop");
}

TEST(Resume, TwoContinuationsOfOneRecordRunItsNodesOnce)
{
    RunFixture f;
    GraphBuilder g("race");
    g.node("s", "start.on_demand").node("w", "wait.delay").node("a", "route.parallel").node("b", "route.parallel");
    g.edge("s", "w").edge("w", "a").edge("a", "b");
    // Each round races on a fresh run, which gives the two threads ten chances to collide.
    for (int round = 0; round < 10; ++round) {
        auto id = f.run(g);
        ASSERT_TRUE(id);
        // Holds both threads until each has its io_context ready, so the two continuations start
        // as close together as possible.
        std::latch go(2);
        // Sized before the threads start; each writes only its own slot and both are joined before
        // the reads, so no lock is needed.
        std::vector<ResumeOutcome> outcomes(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                boost::asio::io_context io;
                go.arrive_and_wait();
                // The clock has not moved, so the default one hour delay is still pending:
                // resume_waiting_run does not wait for the deadline, which is the sweeper's
                // concern.
                boost::asio::co_spawn(io, resume_waiting_run(f.h.services(), *id, "done", {}),
                                      [&, i](std::exception_ptr, ResumeOutcome o) { outcomes[i] = o; });
                io.run();
            });
        for (auto& t : threads)
            t.join();
        // Either thread may win, so the outcomes are counted instead of compared by position.
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), ResumeOutcome::Walked), 1);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), ResumeOutcome::NoRecord), 1);
        auto run = f.record("race", *id);
        EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "w:wait", "w", "a", "b"}));
        EXPECT_EQ(run.status, RunStatus::Success);
    }
}

TEST(Resume, FailureAfterAContinuationKeepsTheHistory)
{
    RunFixture f;
    GraphBuilder g("hist");
    g.node("s", "start.on_demand").node("w", "wait.delay").node("x", "no.plugin.kind");
    g.edge("s", "w").edge("w", "x");
    auto id = f.run(g, "on_demand", Json{{"k", "v"}});
    auto store = f.h.engine->store();
    f.h.clock->advance(std::chrono::hours(2));
    auto rec = waits::load(f.h.root(), *id);
    ASSERT_TRUE(rec);
    // The variables given here are laid over the saved context, so k changes from "v" to "given".
    EXPECT_EQ(f.resume(*id, "done", {{"k", "given"}}), ResumeOutcome::Walked);
    auto run = f.record("hist", *id);
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error.value_or(""), "unknown node kind 'no.plugin.kind'");
    // The failing node x leaves no hop; the hops from before and after the pause stay.
    EXPECT_EQ(RunFixture::hops(run), (std::vector<std::string>{"s", "w:wait", "w"}));
    EXPECT_EQ(run.context["k"], "given");
    auto index = workflows::read_file_quietly(store.runs_dir("hist") / "index.jsonl");
    ASSERT_TRUE(index);
    // The run has paused, continued and failed, yet the index holds a single line for it.
    EXPECT_EQ(std::count(index->begin(), index->end(), '\n'), 1);
}

TEST(Resume, AnswerForAnEarlierWaitLeavesALaterOneWaiting)
{
    RunFixture f;
    auto id = f.run(reply_graph(), "channel_message", Json{{"channel", "tg"}, {"peer", "42"}});
    ASSERT_TRUE(id);
    auto seen = waits::load(f.h.root(), *id);
    ASSERT_TRUE(seen);
    // The run paused again since the reply was matched: new deadline.
    auto later = *seen;
    // The deadline tells one wait of a run from another: the reply was matched at 10:10, while the
    // saved record now says 11:00.
    later.deadline_iso = "2026-03-02T11:00:00+00:00";
    later.waits_taken = 1;
    ASSERT_TRUE(waits::save(f.h.root(), later));
    // Passing the deadline that was seen makes the resume compare it with the record; on a
    // mismatch it returns Stale and takes no step.
    auto outcome = f.h.run(resume_waiting_run(f.h.services(), *id, "reply", {}, seen->deadline_iso));
    EXPECT_EQ(outcome, ResumeOutcome::Stale);
    auto kept = waits::load(f.h.root(), *id);
    ASSERT_TRUE(kept);
    // The later record is still there with its own count, so the stale answer did not use it up.
    EXPECT_EQ(kept->waits_taken, 1u);
    EXPECT_EQ(f.record("ask", *id).status, RunStatus::Waiting);
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
