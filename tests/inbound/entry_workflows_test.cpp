// Handing inbound messages to workflows on the real workflow engine: which
// published workflows fire for which message, the variables their runs get
// (read back from the run records on disk), and a run waiting for a reply
// that the message continues instead.
#include <gtest/gtest.h>

#include <algorithm>

#include "inbound/entries/entry_workflows.hpp"
#include "models/workflow_run.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/engine_fixture.hpp"
#include "workflows/waits.hpp"

namespace pelunox::input_rules {
namespace {

using workflow_engine::test::EngineHarness;
using workflow_engine::test::GraphBuilder;

models::Workflow listener(const std::string& id, std::vector<Json> starts, bool system = false, bool disabled = false)
{
    GraphBuilder g(id);
    g.node("end", "route.parallel");
    int n = 0;
    for (auto& extra : starts) {
        std::string sid = "s" + std::to_string(n++);
        g.node(sid, "start.channel", std::move(extra)).edge(sid, "end");
    }
    models::Workflow wf = g;
    wf.name = "Name of " + id;
    wf.meta.system = system;
    wf.disabled = disabled;
    if (system) {
        wf.meta.group = "room-" + id;
        wf.meta.group_title = "Room " + id;
    }
    return wf;
}

struct EntryWorkflows : ::testing::Test {
    EngineHarness h;

    void publish(const std::string& owner, const models::Workflow& wf)
    {
        models::PublishedWorkflow p{"v1", stores::now_iso(), wf};
        pelunox::test::write_text(h.engine->store().published_dir(owner) / (wf.id + ".json"), p.to_pretty());
    }
    // The ids fired for the message, after every started run has ended.
    std::vector<std::string> fire(const std::string& channel, Json vars, bool users = true, bool systems = true)
    {
        auto fired = fire_entry_workflows(h.engine, channel, "channel_message", std::move(vars), users, systems);
        h.io.restart();
        h.io.run();
        std::vector<std::string> ids;
        for (const auto& f : fired)
            ids.push_back(f.workflow_id);
        // The published files are read in directory order.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<Json> runs(const std::string& id) { return h.engine->store().list_runs(id); }
};

using Ids = std::vector<std::string>;

TEST_F(EntryWorkflows, RefinementsAndMentionsChooseTheListeners)
{
    publish("ws", listener("group", {Json{{"channel", "tg/group:-100"}}}));
    publish("ws", listener("chat", {Json{{"channel", "tg/chat:42"}}}));
    publish("ws", listener("mention", {Json{{"channel", "tg"}, {"mention_only", true}}}));
    // "input" and "entry" name the entry too; a first key that is not a
    // text means the node listens to nothing.
    publish("ws", listener("by_input", {Json{{"input", "tg/group:-7"}}}));
    publish("ws", listener("not_text", {Json{{"channel", 5}, {"input", "tg"}}}));
    publish("ws", listener("other_channel", {Json{{"channel", "tg2"}}}));

    struct Row {
        const char* label;
        Json vars;
        Ids fired;
    };
    const Row rows[] = {
        {"group member", Json{{"peer", "-100"}, {"peer_kind", "group"}, {"sender_uid", "42"}}, Ids{"group"}},
        {"other group", Json{{"peer", "-200"}, {"peer_kind", "group"}}, Ids{}},
        {"private by sender id", Json{{"peer", "9"}, {"sender_uid", "42"}}, Ids{"chat"}},
        {"private by peer", Json{{"peer", "42"}, {"sender_uid", ""}}, Ids{"chat"}},
        {"sender id wins over peer", Json{{"peer", "42"}, {"sender_uid", "43"}}, Ids{}},
        {"mentioned", Json{{"peer", "5"}, {"mentioned", true}}, Ids{"mention"}},
        {"mentioned not as a boolean", Json{{"peer", "5"}, {"mentioned", "true"}}, Ids{}},
        {"input key", Json{{"peer", "-7"}}, Ids{"by_input"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fire("tg", row.vars), row.fired) << row.label;

    // A group conversation never reaches a private-chat listener.
    EXPECT_EQ(fire("tg", Json{{"peer", "-100"}, {"peer_kind", "group"}, {"sender_uid", "42"}, {"mentioned", true}}),
              (Ids{"group", "mention"}));
    EXPECT_EQ(runs("group").size(), 2u);
    EXPECT_EQ(runs("chat").size(), 2u);
    EXPECT_TRUE(runs("not_text").empty());
    EXPECT_TRUE(runs("other_channel").empty());
}

TEST_F(EntryWorkflows, RunsGetTheEntryTheyListenedTo)
{
    // Two start nodes hear the message: the workflow fires once, from the first.
    publish("ws", listener("two", {Json{{"channel", "tg/chat:42"}}, Json{{"channel", "tg"}}}));
    publish("ws", listener("muted_first", {Json{{"channel", "tg"}, {"mention_only", true}}, Json{{"entry", "tg/chat:42"}}}));

    EXPECT_EQ(fire("tg", Json{{"peer", "42"}, {"text", "hi"}, {"entry", "stale"}}), (Ids{"muted_first", "two"}));
    auto two = runs("two");
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0]["status"], "success") << two[0].dump();
    EXPECT_EQ(two[0]["trigger"]["kind"], "channel_message");
    EXPECT_EQ(two[0]["context"]["entry"], "tg/chat:42");
    EXPECT_EQ(two[0]["context"]["text"], "hi");
    EXPECT_EQ(two[0]["hops"][0]["node"], "s0");
    // The mention-only node stands aside; the same workflow fires through its other node.
    auto muted = runs("muted_first");
    ASSERT_EQ(muted.size(), 1u);
    EXPECT_EQ(muted[0]["context"]["entry"], "tg/chat:42");

    // Variables that are not an object go to the run unchanged.
    EXPECT_EQ(fire("tg", Json::array({"hi"})), (Ids{"two"}));
    two = runs("two");
    ASSERT_EQ(two.size(), 2u);
    for (const auto& run : two)
        if (run["context"].value("entry", "") != "tg/chat:42") {
            EXPECT_FALSE(run["context"].contains("entry")) << run.dump();
        }
}

TEST_F(EntryWorkflows, UserWorkflowsComeBeforeTheRooms)
{
    publish("ws1", listener("mine", {Json{{"channel", "tg"}}}));
    publish("ws2", listener("room", {Json{{"channel", "tg"}}}, true));
    publish("ws2", listener("room_off", {Json{{"channel", "tg"}}}, true, true));

    auto fired = fire_entry_workflows(h.engine, "tg", "channel_message", Json{{"peer", "1"}}, true, true);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (FiredEntryWorkflow{"mine", "Name of mine", "ws1", std::nullopt}));
    fired = fire_entry_workflows(h.engine, "tg", "channel_message", Json{{"peer", "1"}}, false, true);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (FiredEntryWorkflow{"room", "Name of room", "ws2", std::pair{std::string("room-room"),
                                                                                      std::string("Room room")}}));
    EXPECT_TRUE(fire("tg", Json{{"peer", "1"}}, false, false).empty());
    h.io.restart();
    h.io.run();
    EXPECT_EQ(runs("mine").size(), 1u);
    EXPECT_EQ(runs("room").size(), 1u);
    EXPECT_TRUE(runs("room_off").empty());
}

TEST_F(EntryWorkflows, ADisabledUserWorkflowIsNeitherStartedNorListed)
{
    publish("ws1", listener("mine_off", {Json{{"channel", "tg"}}}, false, true));
    publish("ws2", listener("room", {Json{{"channel", "tg"}}}, true));
    // It still listens, so the room's workflow stands back.
    EXPECT_TRUE(fire("tg", Json{{"peer", "1"}}).empty());
    EXPECT_TRUE(runs("mine_off").empty());
    EXPECT_TRUE(runs("room").empty());
    // With user workflows switched off the room's takes the message.
    EXPECT_EQ(fire("tg", Json{{"peer", "1"}}, false, true), (Ids{"room"}));
}

TEST_F(EntryWorkflows, AnsweredWaitIsContinuedAndNothingElseStarts)
{
    // A blank channel setting waits on the run's own channel and peer.
    GraphBuilder g("ask");
    g.node("s", "start.on_demand");
    g.node("w", "wait.reply", Json{{"channel", " "}, {"timeout_secs", 600}, {"pattern", "(?i)^ok"}});
    g.node("r", "route.parallel").node("t", "route.parallel");
    g.edge("s", "w").edge("w", "r", "reply").edge("w", "t", "timeout");
    models::Workflow ask = g;
    ask.name = "Ask";
    publish("ws", ask);
    publish("ws", listener("mine", {Json{{"channel", "tg"}}}));

    ASSERT_TRUE(h.run(h.engine->run_triggered("ws", "ask", "on_demand", Json{{"channel", "tg"}, {"peer", "-100"}})));
    auto waiting = workflows::waits::list(h.root());
    ASSERT_EQ(waiting.size(), 1u);
    const std::string run_id = waiting[0].run_id;

    // Not an answer (the pattern): the listeners fire and the wait stays.
    EXPECT_EQ(fire("tg", Json{{"peer", "-100"}, {"text", "maybe"}}), (Ids{"mine"}));
    EXPECT_EQ(workflows::waits::list(h.root()).size(), 1u);

    // The answer, from a conversation of the channel's: the run goes on and
    // no listener starts.
    auto fired = fire_entry_workflows(h.engine, "tg/group:-100", "channel_message",
                                      Json{{"peer", "-100"}, {"sender_uid", "42"}, {"text", "OK, go"}}, true, true);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (FiredEntryWorkflow{"ask", "Ask (reply)", "ws", std::nullopt}));
    h.io.restart();
    h.io.run();
    auto run = h.engine->store().get_run("ask", run_id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, models::RunStatus::Success);
    EXPECT_EQ(run->context["w.result"], "OK, go");
    EXPECT_TRUE(workflows::waits::list(h.root()).empty());
    EXPECT_EQ(runs("mine").size(), 1u);
    EXPECT_EQ(runs("ask").size(), 1u);
}

TEST_F(EntryWorkflows, AMergedReplyAnswersAnAnchoredWaitThroughOneOfItsTexts)
{
    GraphBuilder g("ask");
    g.node("s", "start.on_demand");
    g.node("w", "wait.reply", Json{{"channel", "tg"}, {"timeout_secs", 600}, {"pattern", "^(yes|no)$"}});
    g.node("r", "route.parallel").node("t", "route.parallel");
    g.edge("s", "w").edge("w", "r", "reply").edge("w", "t", "timeout");
    publish("ws", g);
    publish("ws", listener("mine", {Json{{"channel", "tg"}}}));
    ASSERT_TRUE(h.run(h.engine->run_triggered("ws", "ask", "on_demand", Json{{"peer", "42"}})));
    ASSERT_EQ(workflows::waits::list(h.root()).size(), 1u);

    // Two texts that answer nothing: the listener starts, and its run does
    // not see the list of texts.
    Json miss{{"peer", "42"}, {"text", "hm\nlater"}, {kMergedTextsVar, Json::array({"hm", "later"})}};
    EXPECT_EQ(fire("tg", miss), (Ids{"mine"}));
    auto mine = runs("mine");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["context"]["text"], "hm\nlater");
    EXPECT_FALSE(mine[0]["context"].contains(kMergedTextsVar)) << mine[0].dump();
    EXPECT_EQ(workflows::waits::list(h.root()).size(), 1u);

    // The second of two quick messages is the answer.
    Json hit{{"peer", "42"}, {"text", "sorry, one moment\nyes"}, {kMergedTextsVar, Json::array({"sorry, one moment", "yes"})}};
    EXPECT_EQ(fire("tg", hit), (Ids{"ask"}));
    EXPECT_TRUE(workflows::waits::list(h.root()).empty());
    auto ask = runs("ask");
    ASSERT_EQ(ask.size(), 1u);
    EXPECT_EQ(ask[0]["status"], "success") << ask[0].dump();
    EXPECT_EQ(ask[0]["context"]["w.result"], "sorry, one moment\nyes");
    EXPECT_FALSE(ask[0]["context"].contains(kMergedTextsVar)) << ask[0].dump();
    EXPECT_EQ(runs("mine").size(), 1u);
}

TEST_F(EntryWorkflows, WaitsAreNotConsultedWithoutPeerSenderOrText)
{
    GraphBuilder g("ask");
    g.node("s", "start.on_demand");
    g.node("w", "wait.reply", Json{{"channel", "tg"}, {"timeout_secs", 600}});
    g.node("r", "route.parallel").node("t", "route.parallel");
    g.edge("s", "w").edge("w", "r", "reply").edge("w", "t", "timeout");
    publish("ws", g);
    publish("ws", listener("mine", {Json{{"channel", "tg"}}}));
    ASSERT_TRUE(h.run(h.engine->run_triggered("ws", "ask", "on_demand", Json::object())));
    ASSERT_EQ(workflows::waits::list(h.root()).size(), 1u);

    // The wait accepts any peer and any text, yet an empty message does not answer it.
    EXPECT_EQ(fire("tg", Json{{"peer", ""}, {"mentioned", true}}), (Ids{"mine"}));
    EXPECT_EQ(workflows::waits::list(h.root()).size(), 1u);
    // Another trigger never answers a wait either.
    auto other = fire_entry_workflows(h.engine, "tg", "group", Json{{"peer", "1"}, {"text", "x"}}, true, true);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].workflow_id, "mine");
    EXPECT_EQ(fire("tg", Json{{"text", "yes"}}), (Ids{"ask"}));
    EXPECT_TRUE(workflows::waits::list(h.root()).empty());
}

}  // namespace
}  // namespace pelunox::input_rules
