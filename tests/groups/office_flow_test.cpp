// Room interactions (task, event, channel, archive and workflow on the real
// engine) and room triggers (interval, cron, briefing, folder) with the
// loops' passes driven at chosen times.

#include <gtest/gtest.h>

#include <algorithm>

#include "groups/office/when.hpp"
#include "groups/rooms_world.hpp"
#include "groups/run/interactions.hpp"
#include "groups/run/triggers.hpp"
#include "groups/tz_oracle.hpp"
#include "models/workflow.hpp"
#include "stores/settings_store.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::groups {
namespace {

using namespace testing;
using Clock = std::chrono::system_clock;

// Interactions and triggers share this one hook type, so the helper fills both lists of a room.
// The kind decides how config is read; config may also be null or empty, and a hook is enabled
// unless the last argument says otherwise.
GroupHook hook(std::string id, std::string kind, std::string label, Json config, bool enabled = true)
{
    return GroupHook{std::move(id), std::move(kind), std::move(label), std::move(config), enabled};
}

struct FlowWorld : RoomsWorld {
    // Runs the interaction against room "r" and waits for its Result, so a test must create a room
    // of that id first. extra carries the caller's own variables; after_turn tells the run that it
    // follows a room turn, which makes the note of a channel delivery silent.
    Result<Json> interact(const std::string& id, Json extra = Json::object(), bool after_turn = false)
    {
        return sync(run::run_interaction(state, "r", id, std::move(extra), after_turn));
    }
};

// An interaction can end badly in two ways, and the test keeps them apart. A hook that cannot run
// at all gives an error Result and leaves the log alone; an action that was tried and turned down
// gives a value with ok false and posts a note about it.
TEST(Interactions, ActionsOutcomesAndNotes)
{
    FlowWorld w;
    const std::string ws = w.workspace("desk");
    w.room("r", {}, [&](Group& g) {
        g.workspace = ws;
        // Placeholders do not end up the same in each field: the title has ${peer} replaced, while
        // the priority reaches the card as the plain text ${p}. A title made of just an unknown
        // name counts as no title.
        g.interactions = {
            hook("task", "task", "Intake", Json{{"title", "Call ${peer}"}, {"priority", "${p}"}}),
            hook("blank", "task", "", Json{{"title", "${nothing}"}}),
            hook("meet", "event", "", Json{{"title", "Meet"}, {"start", "2099-01-02T10:00"},
                                          {"participants", " ann, ,bob ,,"}}),
            hook("bad", "event", "Cal", Json{{"title", "Meet"}, {"start", "someday"}}),
            hook("off", "task", "", Json{{"title", "x"}}, false),
            hook("odd", "note", "", Json::object()),
            hook("chan", "channel", "", Json{{"channel", "${from_channel}"}, {"to", "${peer}"}}),
            hook("file", "archive", "", nullptr),
            hook("file2", "archive", "Filing", Json{{"category", "in"}}),
        };
    });
    // The newest inbound message: a newer staff message does not hide it.
    ASSERT_TRUE(w.post("r", "hello", Json{{"peer", ""}, {"channel", "secretary_shop"}, {"message_id", 17}}, "channel"));
    ASSERT_TRUE(w.post("r", "staff says", Json::object(), "staff"));
    auto inbound = run::latest_inbound_context(*w.app, "r");
    ASSERT_TRUE(inbound);
    // The stored meta is normalised on the way out: the empty peer becomes "channel", the
    // underscore in secretary_shop becomes a dash, the number 17 comes out as an empty message id,
    // and a missing mention flag reads as false.
    EXPECT_EQ((*inbound)["peer"], "channel");
    EXPECT_EQ((*inbound)["from_channel"], "secretary-shop");
    EXPECT_EQ((*inbound)["message_id"], "");
    EXPECT_EQ((*inbound)["mentioned"], false);

    const size_t before = w.log("r").size();
    auto task = w.interact("task", Json{{"group", "ignored"}});
    ASSERT_TRUE(task) << task.error().message();
    EXPECT_EQ((*task)["title"], "Call channel");
    auto card = w.app->groups().lock()->get_task("r", (*task)["task_id"].get<std::string>());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->requester, "Intake");
    EXPECT_EQ(card->created_by, "interaction:Intake");
    EXPECT_EQ(card->priority, "${p}");
    EXPECT_EQ(*task, (Json{{"ok", true}, {"kind", "task"}, {"task_id", card->id}, {"title", "Call channel"},
                           {"assignee", ""}}));
    auto note = w.log("r").back();
    EXPECT_EQ(note.content, "\U0001F4CB Intake \u2014 task \"Call channel\" added for unassigned");
    EXPECT_EQ(note.meta["silent"], true);
    EXPECT_EQ(note.meta["interaction_id"], "task");

    struct Refusal {
        std::string id, error;
    };
    // These stop before an action starts. The disabled hook has a usable title, so its refusal can
    // come from the switch and nothing else.
    for (const Refusal& r : {Refusal{"blank", "task interaction needs a title"}, Refusal{"off", "interaction is disabled"},
                             Refusal{"zz", "interaction 'zz' not found"},
                             Refusal{"odd", "unknown interaction kind 'note'"}}) {
        auto refused = w.interact(r.id);
        ASSERT_FALSE(refused) << r.id;
        EXPECT_EQ(refused.error().message(), r.error);
    }
    EXPECT_EQ(w.log("r").size(), before + 1) << "refusals post nothing";

    auto meet = w.interact("meet");
    ASSERT_TRUE(meet);
    auto event = w.app->groups().lock()->get_event("r", (*meet)["event_id"].get<std::string>());
    // The participants string is split at commas, the parts are trimmed and blank ones dropped: "
    // ann, ,bob ,," holds five parts but two names.
    EXPECT_EQ(event->participants, (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(event->notes, "");

    auto bad = w.interact("bad");
    ASSERT_TRUE(bad) << "a refused action is an outcome";
    EXPECT_EQ(*bad, (Json{{"ok", false}, {"kind", "event"},
                          {"error", "event start must be a date/datetime like 2026-08-21T10:00"}}));
    EXPECT_TRUE(w.log("r").back().content.starts_with("\u26A0\uFE0F Cal failed: event start must be"));

    // The channel delivery goes to the connectors (no channel is configured
    // here): answered on demand with a note that is not silent.
    auto chan = w.interact("chan");
    ASSERT_TRUE(chan);
    EXPECT_EQ((*chan)["error"], "unknown channel 'secretary-shop' (connected: no channels are connected)");
    EXPECT_FALSE(is_silent(w.log("r").back().meta));
    EXPECT_EQ(w.log("r").back().role, "system");
    ASSERT_TRUE(w.interact("chan", Json::object(), true));
    EXPECT_TRUE(is_silent(w.log("r").back().meta)) << "after a room turn the note is silent";

    // Archive: a null config uses the room's workspace, "misc" and no source.
    auto nothing = w.interact("file");
    EXPECT_EQ((*nothing)["error"], "source path is required");
    test::write_text(w.dir.path / "desk" / "scan.pdf", "s");
    auto filed = w.interact("file2", Json{{"path", "scan.pdf"}});
    ASSERT_TRUE(filed);
    EXPECT_EQ((*filed)["ok"], true) << filed->dump();
    EXPECT_TRUE(w.log("r").back().content.starts_with("\U0001F5C4\uFE0F Archived `in` \u2192 `"));
    EXPECT_TRUE(fs::exists(w.dir.path / "desk" / "archive" / "in" / office::local_month(Clock::now()) / "scan.pdf"));
}

// Runs a published workflow through a room interaction with a real engine behind it. A workflow
// that cannot start is an outcome with ok false, while a hook without a workflow_id gives an error
// Result.
TEST(Interactions, WorkflowsOnTheEngine)
{
    FlowWorld w;
    auto engine = workflow_engine::WorkflowEngine::create(w.app, w.io.get_executor());
    // The interaction gets at the engine through the app's registered services, so it must be set
    // there before the first run.
    workflow_engine::started_engine(w.app->registered)->set(engine);
    models::Workflow wf;
    wf.id = "wf";
    models::Node start;
    start.id = "s";
    start.kind = "start.schedule";
    start.routes = {"done"};
    start.extra = Json{{"cron", "0 9 * * *"}};
    models::Node next = start;
    next.id = "a";
    next.kind = "route.parallel";
    next.extra = nullptr;
    wf.nodes = {start, next};
    wf.edges = {models::Edge{"s", "a", "done"}};
    ASSERT_TRUE(engine->store().save_draft("ws", wf));
    ASSERT_TRUE(engine->publish("ws", wf));
    ASSERT_TRUE(engine->store().set_disabled("ws", "wf", true));
    w.room("r", {}, [](Group& g) {
        g.interactions = {hook("run", "workflow", "Flow", Json{{"workspace", "ws"}, {"workflow_id", "wf"}}),
                          hook("nope", "workflow", "", Json{{"workspace", "ws"}, {"workflow_id", "never"}}),
                          hook("none", "workflow", "", Json::object())};
    });
    auto ran = w.interact("run");
    ASSERT_TRUE(ran);
    EXPECT_EQ((*ran)["ok"], true) << ran->dump() << " (disabled but published runs on demand)";
    EXPECT_EQ(w.log("r").back().content, "\u2699\uFE0F Flow \u2014 workflow started (" +
                                             (*ran)["run_id"].get<std::string>() + ")");
    EXPECT_EQ(w.log("r").back().role, "system");
    auto never = w.interact("nope");
    EXPECT_EQ(*never, (Json{{"ok", false}, {"kind", "workflow"}, {"error", "workflow 'never' is not published"}}));
    EXPECT_EQ(w.interact("none").error().message(), "workflow interaction needs a workflow_id");
}

TEST(Triggers, FireTextsAndVariables)
{
    FlowWorld w;
    w.room("r", {}, [](Group& g) {
        g.triggers = {hook("t", "interval", "Tick", Json{{"template", "${group}|${trigger}|${time}|${x}"}}),
                      hook("plain", "interval", "", nullptr), hook("brief", "briefing", "", Json::object()),
                      hook("off", "interval", "", Json::object(), false)};
    });
    // The caller's time and group collide with built-in names on purpose. The built-in values win,
    // so ${group} gives "Room r" and not "y", while x is free and its number 1 is written as text.
    auto fired = w.sync(run::fire_trigger(w.state, "r", "t", Json{{"time", "x"}, {"group", "y"}, {"x", 1}}));
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->role, "trigger");
    EXPECT_TRUE(fired->content.starts_with("Room r|Tick|20")) << fired->content;
    EXPECT_TRUE(fired->content.ends_with("|1"));
    EXPECT_EQ(fired->meta["trigger_id"], "t");
    EXPECT_EQ(fired->meta["vars"]["group"], "Room r");
    // Without a template a default sentence is used. The label is empty, which leaves the two
    // spaces in a row.
    EXPECT_EQ(w.sync(run::fire_trigger(w.state, "r", "plain", Json::object()))->content, "\u26A1 Trigger  fired");
    auto brief = w.sync(run::fire_trigger(w.state, "r", "brief", Json::object()));
    EXPECT_EQ(brief->content, "\u2600\uFE0F Morning briefing \u2014 Room r:\n\U0001F4C5 Today's schedule: nothing "
                              "booked.\n\U0001F4CB Open tasks: none \u2014 the board is clear.");
    EXPECT_EQ(w.sync(run::fire_trigger(w.state, "r", "off", Json::object())).error().message(), "trigger is disabled");
    EXPECT_EQ(w.sync(run::fire_trigger(w.state, "r", "zz", Json::object())).error().message(), "trigger 'zz' not found");
    EXPECT_EQ(w.sync(run::fire_trigger(w.state, "x", "t", Json::object())).error().message(), "group 'x' not found");

    // Whole numbers from 0 up are honoured with a floor of 10 seconds: 5 becomes 10, 11 stays 11.
    // A missing, negative, fractional or string value is not clamped but falls back to 3600
    // seconds, so -5 does not end up at the floor.
    const std::pair<Json, int> periods[] = {{Json{{"every_secs", 0}}, 10},   {Json{{"every_secs", 5}}, 10},
                                            {Json{{"every_secs", 11}}, 11},  {Json::object(), 3600},
                                            {Json{{"every_secs", -5}}, 3600}, {Json{{"every_secs", 2.5}}, 3600},
                                            {Json{{"every_secs", "60"}}, 3600}};
    for (const auto& [config, secs] : periods)
        EXPECT_EQ(run::interval_period(config).count(), secs) << config.dump();
}

// A pass gets its time as an argument, so days go by without waiting. It compares that time with
// the schedule file, fires what is due, records the new state and returns the number of fires.
TEST(Triggers, TimeLoopPasses)
{
    // Cron times are read in the local zone. With UTC set, 0 9 * * * means 09:00+00:00, and the
    // expected strings hold on machines in other zones too.
    ScopedZone zone("UTC");
    FlowWorld w;
    run::TimeLoop loop(w.state);
    const auto day = office::parse_rfc3339("2099-03-01T08:59:30+00:00").value();
    EXPECT_EQ(loop.run_pass(day), 0u);
    EXPECT_EQ(test::read_text(run::schedule_path(w.dir.path)), "{}");

    w.room("r", {}, [](Group& g) {
        g.triggers = {hook("i", "interval", "Tick", Json{{"every_secs", 60}}),
                      hook("c", "schedule", "Nine", Json{{"cron", "0 9 * * *"}}),
                      hook("b", "briefing", "", Json{{"cron", "0 9 * * *"}}),
                      hook("bad", "schedule", "", Json{{"cron", "not cron"}})};
    });
    EXPECT_EQ(loop.run_pass(day), 0u) << "first sightings only set baselines";
    // Records are keyed by room id and trigger id with a colon between. An interval keeps the time
    // it was first seen and counts from there; a cron trigger keeps its next time. A cron text
    // that does not parse gets no record.
    auto schedule = run::load_schedule(w.dir.path);
    EXPECT_EQ(schedule["r:i"].last_fired, std::optional<std::string>("2099-03-01T08:59:30+00:00"));
    // A scheduled time is the start of its minute.
    EXPECT_EQ(schedule["r:c"].next_run, std::optional<std::string>("2099-03-01T09:00:00+00:00"));
    EXPECT_FALSE(schedule.contains("r:bad"));

    // 08:59:59 is one second early; the next pass, at 09:00:00 exactly, is due. By then the
    // interval has run 30 of its 60 seconds, so it waits for the third pass at 61.
    EXPECT_EQ(loop.run_pass(day + 29s), 0u);
    EXPECT_EQ(loop.run_pass(day + 30s), 2u) << "the two 09:00 times";
    EXPECT_EQ(loop.run_pass(day + 61s), 1u) << "the interval";
    // A pass may return its count before the posts are in the log, so the test has to wait for
    // them.
    ASSERT_TRUE(eventually([&] { return w.log("r").size() == 3; }));
    size_t briefings = 0;
    for (const auto& m : w.log("r"))
        if (m.content.starts_with("\u2600\uFE0F Morning briefing \u2014 Room r:\n\U0001F4C5 Today's schedule"))
            ++briefings;
    EXPECT_EQ(briefings, 1u);
    schedule = run::load_schedule(w.dir.path);
    EXPECT_EQ(schedule["r:c"].next_run, std::optional<std::string>("2099-03-02T09:00:00+00:00"));
    EXPECT_EQ(schedule["r:c"].last_fired, std::optional<std::string>("2099-03-01T09:00:00+00:00"));

    // Stopped through three scheduled times, then started again: each
    // trigger fires once at the first pass.
    run::TimeLoop restarted(w.state);
    // Four days on it is 08:59:30 on 5 March, and 09:00 has gone by on the 2nd, 3rd and 4th. The
    // new loop learns this from the file the first one wrote. Missed times are not made up one by
    // one: the three fires are one each for the interval, the schedule and the briefing.
    EXPECT_EQ(restarted.run_pass(day + std::chrono::days(4)), 3u);
    ASSERT_TRUE(eventually([&] { return w.log("r").size() == 6; }));
    EXPECT_EQ(restarted.run_pass(day + std::chrono::days(4) + 10s), 0u);
    EXPECT_EQ(run::load_schedule(w.dir.path)["r:b"].next_run,
              std::optional<std::string>("2099-03-05T09:00:00+00:00")) << "counted from the fire";

    // A manual fire leaves the timer state alone.
    const std::string state_before = test::read_text(run::schedule_path(w.dir.path));
    ASSERT_TRUE(w.sync(run::fire_trigger(w.state, "r", "i", Json::object())));
    EXPECT_EQ(test::read_text(run::schedule_path(w.dir.path)), state_before);

    // A schedule file that is not JSON: replaced by this pass's baselines.
    test::write_text(run::schedule_path(w.dir.path), "garbage");
    // The older loop object is used again although it last ran on day one: it starts from the
    // file's content and not from memory, and sets baselines for the three triggers with a usable
    // time.
    EXPECT_EQ(loop.run_pass(day + std::chrono::days(5)), 0u);
    EXPECT_EQ(run::load_schedule(w.dir.path).size(), 3u);

    // With the rooms module off no pass does anything and no loop starts.
    w.app->settings().lock()->settings().modules.groups_enabled = false;
    EXPECT_EQ(loop.run_pass(day + std::chrono::days(9)), 0u);
    EXPECT_FALSE(run::start_trigger_loops(w.state));
}

// A pass lists the watched folders and fires for names that are new against its baseline; the
// trigger without a path takes no part. Names alone are compared, as the rewritten b.txt further
// down shows.
TEST(Triggers, FolderWatch)
{
    FlowWorld w;
    const std::string ws = w.workspace("desk");
    const fs::path inbox = w.dir.path / "desk" / "inbox";
    const fs::path empty = w.dir.path / "desk" / "empty";
    fs::create_directories(empty);
    test::write_text(inbox / "old1.txt", "1");
    test::write_text(inbox / "old2.txt", "2");
    w.room("r", {}, [&](Group& g) {
        g.workspace = ws;
        g.triggers = {hook("in", "folder", "Inbox", Json{{"path", "inbox"}}),
                      hook("e", "folder", "Empty", Json{{"path", empty.string()}}),
                      hook("nopath", "folder", "", Json::object())};
    });
    run::FolderWatch watch(w.state);
    EXPECT_EQ(watch.run_pass(), 0u) << "baselines";
    // b.txt is written before a.txt, so that the name order checked below cannot come from the
    // order of writing.
    test::write_text(inbox / "b.txt", "b");
    test::write_text(inbox / "a.txt", "a");
    test::write_text(empty / "first.txt", "f");
    EXPECT_EQ(watch.run_pass(), 3u) << "an empty folder is a baseline: its first file fires";
    ASSERT_TRUE(eventually([&] { return w.log("r").size() == 3; }));
    std::vector<std::string> paths;
    for (const auto& m : w.log("r"))
        paths.push_back(m.meta["vars"]["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "first.txt"}));
    // One trigger's files post in name order.
    std::vector<std::string> inbox_paths;
    for (const auto& m : w.log("r"))
        if (m.meta["vars"]["trigger"] == "Inbox")
            inbox_paths.push_back(m.meta["vars"]["path"]);
    EXPECT_EQ(inbox_paths, (std::vector<std::string>{"a.txt", "b.txt"}));

    fs::remove(inbox / "a.txt");
    test::write_text(inbox / "b.txt", "changed");
    test::write_text(empty / "second.txt", "s");
    EXPECT_EQ(watch.run_pass(), 1u) << "deleted and changed files post nothing";
    ASSERT_TRUE(eventually([&] { return w.log("r").size() == 4; }));
    EXPECT_EQ(w.log("r")[3].meta["vars"]["path"], "second.txt");

    // Switched off, the watch forgets its baselines: files that arrive
    // meanwhile never fire, and the first pass after only sets them again.
    w.app->settings().lock()->settings().modules.groups_enabled = false;
    test::write_text(inbox / "while-off.txt", "x");
    EXPECT_EQ(watch.run_pass(), 0u);
    w.app->settings().lock()->settings().modules.groups_enabled = true;
    // while-off.txt is new against the old baselines, so a zero here proves they were dropped.
    EXPECT_EQ(watch.run_pass(), 0u);
    test::write_text(inbox / "after.txt", "x");
    EXPECT_EQ(watch.run_pass(), 1u);
    ASSERT_TRUE(eventually([&] { return w.log("r").size() == 5; }));
    EXPECT_EQ(w.log("r")[4].meta["vars"]["path"], "after.txt");
}

TEST(Triggers, AFailedFireLeavesOneLogLine)
{
    FlowWorld w;
    const std::string ws = w.workspace("desk");
    const fs::path inbox = w.dir.path / "desk" / "inbox";
    test::write_text(inbox / "old.txt", "x");
    w.room("r", {}, [&](Group& g) {
        g.workspace = ws;
        g.triggers = {hook("i", "interval", "", Json{{"every_secs", 10}}), hook("f", "folder", "", Json{{"path", "inbox"}})};
    });
    // The room's log cannot be written: its place is taken by a folder.
    fs::create_directories(w.app->groups().lock()->messages_path("r"));
    CapturedStderr err;
    run::TimeLoop loop(w.state);
    run::FolderWatch watch(w.state);
    const auto now = Clock::now();
    EXPECT_EQ(loop.run_pass(now), 0u);
    EXPECT_EQ(watch.run_pass(), 0u);
    // Ten seconds after the baseline with a period of ten: the exact moment counts as due. The
    // pass returns 1 although the post is going to fail.
    EXPECT_EQ(loop.run_pass(now + 10s), 1u);
    test::write_text(inbox / "new.txt", "x");
    EXPECT_EQ(watch.run_pass(), 1u);
    ASSERT_TRUE(eventually([&] { return err.lines_starting("[groups] ") >= 2; })) << test::read_text(err.path);
    EXPECT_EQ(err.lines_starting("[groups] trigger r:i failed: cannot open group log: "), 1u);
    EXPECT_EQ(err.lines_starting("[groups] trigger r:f failed: cannot open group log: "), 1u);
    EXPECT_TRUE(run::load_schedule(w.dir.path)["r:i"].last_fired) << "the timer record moved on all the same";
}

}  // namespace
}  // namespace pelunox::groups
