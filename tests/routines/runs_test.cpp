// Routine runs end to end against the scripted provider: a routine created
// over the API publishes its system workflow, a scheduler tick on the moved
// clock fires it, the act.routine node starts the turn in the routine's own
// session and the declared status reaches the routine and /api/events; run
// now, rerun, the planner, the busy session and the writers' faults.
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "routines/outcome.hpp"
#include "routines/routines_fixture.hpp"
#include "routines/run/recording.hpp"
#include "routines/texts.hpp"
#include "stores/session_store.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/scheduler.hpp"
#include "workflow_engine/system_workflows.hpp"

namespace pelunox::routines::test {
namespace {

using pelunox::test::ModelCall;
using pelunox::test::SseClient;
using workflow_engine::ContextBag;

// Global events of the given types, read until `last` arrives.
std::vector<std::pair<std::string, Json>> read_until(SseClient& sse, const std::string& last)
{
    // Other events, such as heartbeats, are dropped. When no further frame comes, the loop ends
    // and the caller gets what was gathered, so callers check the size before they index. Reading
    // stops right after `last`, which lets a second call on the same stream pick up the events
    // that follow.
    std::vector<std::pair<std::string, Json>> out;
    while (auto frame = sse.next(std::chrono::seconds(20))) {
        if (!frame->event.starts_with("routine."))
            continue;
        out.emplace_back(frame->event, Json::parse(frame->data));
        if (frame->event == last)
            break;
    }
    return out;
}

std::vector<models::Message> messages(RoutinesApi& t, const std::string& sid)
{
    // The handle from lock() is released at the end of this statement; the caller works on its own
    // list.
    return t.api.app->sessions().lock()->get_messages(sid);
}

TEST(RoutineRuns, ScheduledFireRecordsTheDeclaredStatus)
{
    RoutinesApi t;
    t.provider_id();
    // The scripted reply declares its outcome in the final_answer call: "status" should end up as
    // last_status, and "answer" as the note of the routine.status event.
    t.provider.script(ModelCall{"final_answer", {{"answer", "disk nearly full"}, {"status", "warning"}}});
    const std::string id = t.create(R"({"title":"Daily","cron":"0 9 * * *","prompt":"check the disk"})");
    auto published = parse_json(pelunox::test::read_text(t.published(id)));
    ASSERT_TRUE(published);
    // The workflow sits under "doc" in the published file. Node 0 carries the schedule and node 1
    // points back to the routine by its id, so the prompt is not looked for here.
    const Json& doc = (*published)["doc"];
    EXPECT_EQ(doc["name"], "System \u00b7 Daily");
    EXPECT_EQ(doc["disabled"], false);
    EXPECT_EQ(doc["nodes"][0]["kind"], "start.schedule");
    EXPECT_EQ(doc["nodes"][0]["extra"]["cron"], "0 9 * * *");
    EXPECT_EQ(doc["nodes"][1]["kind"], "act.routine");
    EXPECT_EQ(doc["nodes"][1]["extra"]["routine"], id);

    // The stream is opened, and its first heartbeat read, before anything fires. Otherwise
    // routine.fired could be sent while nobody is listening.
    SseClient sse(t.api.port(), "/api/events");
    ASSERT_EQ(sse.next()->event, "__heartbeat");
    // The next 09:00 after the clock's Monday 10:00 is Tuesday's.
    t.clock->set(routine_epoch() + std::chrono::hours(23));
    // The clock now stands exactly on Tuesday 09:00:00, so a job whose time equals now must
    // already count as due.
    auto fires = workflow_engine::scheduler::take_due(*t.engine, t.clock->wall());
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_EQ(fires[0].job.workflow, "sys-routine-" + id);
    // The coroutine runs on the API's own io context while get() blocks this thread and passes on
    // any exception. The outcome is awaited separately, through the event stream.
    boost::asio::co_spawn(t.api.io, workflow_engine::scheduler::fire(t.engine, fires[0]), boost::asio::use_future).get();

    auto events = read_until(sse, "routine.status");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "routine.fired");
    // The session id is not known beforehand. It is taken from the first event and then has to
    // match in the second event, the stored routine and the session store.
    const std::string sid = events[0].second["session_id"];
    EXPECT_EQ(events[0].second, (Json{{"routine_id", id}, {"session_id", sid}, {"initial", false}}));
    EXPECT_EQ(events[1].second, (Json{{"routine_id", id}, {"session_id", sid}, {"title", "Daily"},
                                      {"status", "warning"}, {"panicked", false}, {"note", "disk nearly full"}}));
    // Read without further waiting, so the record must be saved by the time routine.status
    // arrives.
    Routine stored = t.stored(id);
    EXPECT_EQ(stored.session_id, sid);
    EXPECT_TRUE(stored.last_run);
    EXPECT_EQ(stored.last_status, "warning");
    auto session = t.api.app->sessions().lock()->get_session(sid);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->title, std::string(kSessionTitlePrefix) + "Daily");
    auto list = messages(t, sid);
    // Guards the two indexed reads below: the user message that the run wrote and the model's
    // answer.
    ASSERT_GE(list.size(), 2u);
    EXPECT_TRUE(list[0].content.starts_with(std::string(kScheduledRunHeader) + "\n\n[\u0631\u0648\u0632\u0645\u0631\u0647] "
                                                                               "Scheduled run of the routine \u00abDaily\u00bb"));
    // The routine's prompt reaches the model inside task tags, below the header and the title
    // line.
    EXPECT_NE(list[0].content.find("<task>\ncheck the disk\n</task>"), std::string::npos);
    EXPECT_EQ(list[1].role, "assistant");
    EXPECT_EQ(list[1].agent, "build");
}

TEST(RoutineRuns, RoutineNodeResults)
{
    RoutinesApi t;
    models::Workflow wf;
    wf.id = "w";
    // Runs one act.routine node without a scheduler or a whole workflow. get() waits inside the
    // same statement, so node, transcripts and the caller's context are still alive for as long as
    // the coroutine uses them.
    auto execute = [&](Json extra, ContextBag& context) {
        models::Node node;
        node.id = "n";
        node.kind = "act.routine";
        node.extra = std::move(extra);
        Json transcripts = Json::object();
        return boost::asio::co_spawn(t.api.io,
                                     workflow_engine::ops_execute(t.engine->services(), "default", 0, wf, node,
                                                                  context, transcripts),
                                     boost::asio::use_future)
            .get();
    };
    ContextBag context;
    // A node that names no routine is a mistake in the workflow itself, so the operation returns
    // an error.
    auto missing = execute(Json::object(), context);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "act.routine node 'n' needs a routine");
    // A routine that cannot be found is treated differently: the operation succeeds and leaves by
    // the "done" port, and the failure is reported as "ok": false in n.result, where later nodes
    // can read it.
    auto unknown = execute(Json{{"routine", "nope"}}, context);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "done");
    EXPECT_EQ(to_compact_json(*context.get("n.result")),
              R"({"ok":false,"kind":"routine","error":"routine 'nope' not found"})");
    // Creating a routine needs no model provider; the lack of one shows when the node tries to run
    // it.
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    auto failed = execute(Json{{"routine", id}}, context);
    ASSERT_TRUE(failed);
    EXPECT_EQ(to_compact_json(*context.get("n.result")),
              R"({"ok":false,"kind":"routine","error":"no model provider configured"})");
    t.provider_id();
    // The failed attempt before does not block the routine: with a provider registered, the same
    // node now starts a turn.
    auto started = execute(Json{{"routine", id}}, context);
    ASSERT_TRUE(started);
    Json result = *context.get("n.result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["routine"], id);
    EXPECT_EQ(result["session_id"], t.stored(id).session_id);
    // Lets the started turn finish before the fixture is torn down.
    ASSERT_TRUE(t.idle(t.stored(id).session_id));
}

TEST(RoutineRuns, RunNowRerunAndPanics)
{
    RoutinesApi t;
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *","notes":"make a sheet"})");
    // No provider: the run cannot start and the routine panics.
    auto r = t.call("POST", "/api/routines/" + id + "/run");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, R"({"error":"no model provider configured"})");
    Routine panicked = t.stored(id);
    EXPECT_TRUE(panicked.panicked);
    EXPECT_EQ(panicked.last_status, "panic");
    EXPECT_EQ(panicked.status_note, "no model provider configured");
    // A panic takes the routine off its schedule in two places: next_run is emptied here, and the
    // published workflow is marked disabled below.
    EXPECT_EQ(panicked.next_run, "");
    auto doc = parse_json(pelunox::test::read_text(t.published(id)));
    EXPECT_EQ((*doc)["doc"]["disabled"], true);
    // The run was written and announced before its model was chosen.
    ASSERT_FALSE(panicked.session_id.empty());
    // The one message is the run's own request; no answer follows it because no model could be
    // chosen.
    EXPECT_EQ(messages(t, panicked.session_id).size(), 1u);

    t.provider_id();
    // This answer declares no status, and the run is then recorded as "success".
    t.provider.script(ModelCall{"final_answer", {{"answer", "set up"}}});
    SseClient sse(t.api.port(), "/api/events");
    ASSERT_EQ(sse.next()->event, "__heartbeat");
    auto rerun = t.call("POST", "/api/routines/" + id + "/rerun");
    ASSERT_EQ(rerun.status, 200u) << rerun.body;
    // The rerun goes on in the session of the failed run instead of opening a new one.
    EXPECT_EQ(Json::parse(rerun.body)["session_id"], panicked.session_id);
    // Two routine.status events are expected. The first comes from the rerun request and says
    // "rerun"; read_until stops there, and the second call reads on to the outcome of the turn.
    auto events = read_until(sse, "routine.status");
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].second["status"], "rerun");
    EXPECT_EQ(events[0].second["session_id"], panicked.session_id);
    events = read_until(sse, "routine.status");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second["status"], "success");
    Routine cleared = t.stored(id);
    EXPECT_FALSE(cleared.panicked);
    EXPECT_EQ(cleared.last_status, "success");
    // The successful rerun undoes both effects of the panic: a next run is set again and the
    // workflow is enabled again.
    EXPECT_FALSE(cleared.next_run.empty());
    doc = parse_json(pelunox::test::read_text(t.published(id)));
    EXPECT_EQ((*doc)["doc"]["disabled"], false);
    // The next run uses the same session, and a busy session would be answered with 409.
    ASSERT_TRUE(t.idle(cleared.session_id));

    // Run now with the set-up flag: the set-up task and "initial" true.
    t.provider.script(ModelCall{"final_answer", {{"answer", "ready"}}});
    // The unknown key "x" must not make the request fail.
    auto initial = t.call("POST", "/api/routines/" + id + "/run", R"({"initial":true,"x":1})");
    ASSERT_EQ(initial.status, 200u) << initial.body;
    events = read_until(sse, "routine.status");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "routine.fired");
    EXPECT_EQ(events[0].second["initial"], true);
    auto list = messages(t, cleared.session_id);
    // The session already holds messages from the earlier runs, so the set-up message is searched
    // for instead of being expected at a fixed place.
    bool setup = false;
    for (const auto& m : list)
        if (m.content.starts_with(std::string(kInitialRunHeader) + "\n\n") &&
            m.content.find("<setup-notes>\nmake a sheet\n</setup-notes>") != std::string::npos)
            setup = true;
    EXPECT_TRUE(setup);
}

// Compare the run without a provider above, which leaves a message, a session id and a panic
// behind. A busy session has to be noticed before any of that is written.
TEST(RoutineRuns, ABusySessionLeavesNoTrace)
{
    RoutinesApi t;
    t.provider_id();
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    const std::string sid = t.api.new_session("working");
    (void)update(t.data(), [&](std::vector<Routine>& list) {
        // The routine just created is the sole entry, so index 0 is safe to use. The session is
        // set straight in the file, as no run has given the routine one yet.
        list[0].session_id = sid;
        return Change::Save;
    });
    // Taken after the session id is stored. Comparing the whole text later shows that no field was
    // touched, not merely last_run.
    const std::string before = pelunox::test::read_text(routines_path(t.data()));
    auto r = t.call("POST", "/api/routines/" + id + "/run");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, R"({"error":"session is busy"})");
    EXPECT_TRUE(messages(t, sid).empty());
    EXPECT_EQ(pelunox::test::read_text(routines_path(t.data())), before);
    EXPECT_FALSE(t.stored(id).last_run);
}

TEST(RoutineRuns, PlannerAnswersThroughItsSession)
{
    RoutinesApi t;
    t.provider_id();
    const std::string plan = "Plan.\n```routine-plan\n{\"title\":\"Backup\",\"cron\":\"0 2 * * *\"}\n```";
    t.provider.script(ModelCall{"final_answer", {{"answer", plan}}});
    // Passing an existing routine's id is what should bring the editing instructions into the
    // model request checked below.
    const std::string existing = t.create(R"({"title":"Old","cron":"0 9 * * *"})");
    const std::string sid = t.api.new_session();
    // This is the session's own stream, not the global /api/events used for routine runs.
    SseClient events(t.api.port(), "/api/sessions/" + sid + "/events");
    ASSERT_EQ(events.next()->event, "__heartbeat");
    // The message has spaces at both ends; the stored one is expected without them.
    auto r = t.call_json("POST", "/api/routines/plan",
                         Json{{"session_id", sid}, {"message", "  back up nightly  "}, {"routine_id", existing}}.dump());
    EXPECT_EQ(r["session_id"], sid);
    EXPECT_EQ(r["started"], true);
    EXPECT_TRUE(r["error"].is_null());
    std::vector<std::string> seen;
    while (auto frame = events.next(std::chrono::seconds(20))) {
        seen.push_back(frame->event);
        if (frame->event == "session.idle")
            break;
    }
    EXPECT_EQ(seen.front(), "session.created");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "message.completed"), seen.end());
    auto list = messages(t, sid);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].content, "back up nightly");
    // The answer names the stored user message, so a caller can match the two.
    EXPECT_EQ(list[0].id, r["message_id"].get<std::string>());
    EXPECT_NE(list[1].content.find("routine-plan"), std::string::npos);
    EXPECT_EQ(t.api.app->sessions().lock()->get_session(sid)->title, std::string(kPlannerSessionTitle));
    bool instructed = false;
    // The instructions do not show up among the session's two messages, so the test looks at what
    // the provider was sent. Both phrases must occur in the same request.
    for (const auto& req : t.provider.server.requests())
        if (req.body.find("ROUTINE PLANNER") != std::string::npos &&
            req.body.find("The user is EDITING the existing routine below") != std::string::npos)
            instructed = true;
    EXPECT_TRUE(instructed);

    // A second request while a turn runs starts nothing.
    (void)t.api.app->sessions().lock()->set_state(sid, models::SessionState::Working);
    auto busy = t.call_json("POST", "/api/routines/plan", Json{{"session_id", sid}, {"message", "again"}}.dump());
    EXPECT_EQ(busy["started"], false);
    EXPECT_EQ(busy["error"], "session is busy");
}

TEST(RoutineFaults, UnreadableFileIsKeptAsideOnCreate)
{
    RoutinesApi t;
    // One null next_run is enough to make the record, and with it the whole file, unreadable.
    const std::string bad = R"([{"id":"a","title":"A","next_run":null}])";
    pelunox::test::write_text(routines_path(t.data()), bad);
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    auto list = load(t.data());
    // The new file starts from an empty list: routine "a" survives in the copy set aside, not
    // beside the new routine.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(t.data() / "data"))
        if (e.path().filename().string().starts_with("routines.json.corrupt-"))
            kept = pelunox::test::read_text(e.path()) == bad;
    EXPECT_TRUE(kept);
}

TEST(RoutineFaults, AFailedSaveIsAnError)
{
    RoutinesApi t;
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    const std::string before = pelunox::test::read_text(routines_path(t.data()));
    // The file's lock cannot be taken: no change can be saved.
    const auto lock = t.data() / "data" / "routines.json.lock";
    // The lock file left by the create call has to go first, because a folder cannot be made where
    // a file stands. With a folder in its place, the lock can no longer be opened for writing.
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
    for (auto [method, target, body] :
         {std::tuple<std::string, std::string, std::string>{"POST", "/api/routines", R"({"title":"U","cron":"0 9 * * *"})"},
          {"PATCH", "/api/routines/" + id + "/enabled", R"({"enabled":false})"},
          {"PUT", "/api/routines/" + id, R"({"title":"U","cron":"0 9 * * *"})"},
          {"DELETE", "/api/routines/" + id, ""},
          {"POST", "/api/routines/" + id + "/rerun", ""}}) {
        auto r = t.call(method, target, body);
        EXPECT_EQ(r.status, 500u) << method << " " << target;
        Json answer = Json::parse(r.body, nullptr, false);
        // Each writer must answer with an object that holds one text field, "error", and nothing
        // else.
        EXPECT_TRUE(answer.is_object() && answer.size() == 1 && answer["error"].is_string()) << r.body;
    }
    std::filesystem::remove(lock);
    // One comparison covers the five failed requests: none may have changed the routine file.
    EXPECT_EQ(pelunox::test::read_text(routines_path(t.data())), before);
}

TEST(RoutineFaults, ConcurrentSwitchesAndOutcomesLoseNothing)
{
    RoutinesApi t;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(t.create(R"({"title":"T","cron":"0 9 * * *"})"));
    // Each routine gets two threads, one switching it through the API and one recording outcomes
    // directly, so that eight threads compete for one file.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // k runs from 0 to 4 and even values disable, so the order is off, on, off, on, off,
            // and the routine must end disabled.
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(t.call("PATCH", "/api/routines/" + ids[i] + "/enabled",
                                 k % 2 ? R"({"enabled":true})" : R"({"enabled":false})")
                              .status,
                          200u);
        });
        threads.emplace_back([&, i] {
            // Notes go from "w0" to "w4", written by a single thread per routine, so the last one
            // must be "w4".
            for (int k = 0; k < 5; ++k)
                record_routine_result(*t.api.app, ids[i], "warning", "w" + std::to_string(k));
        });
    }
    for (auto& th : threads)
        th.join();
    for (const auto& id : ids) {
        // The two writers change different fields of the same record. If either saved an outdated
        // copy of the whole record, the other's last value could be lost.
        Routine r = t.stored(id);
        EXPECT_FALSE(r.enabled) << id;
        EXPECT_EQ(r.last_status, "warning");
        EXPECT_EQ(r.status_note, "w4");
    }
}

TEST(RoutineSync, ModulesPatchRegeneratesSystemWorkflows)
{
    RoutinesApi t;
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    // Sets up both kinds of mismatch: a routine whose published workflow is gone, and a sys-
    // workflow that no routine stands behind.
    std::filesystem::remove(t.published(id));
    const auto stray = t.data() / "config" / "ai" / "workflows" / "default" / "sys-stray.json";
    pelunox::test::write_text(stray, "{}");
    // The setting has nothing to do with the routine; saving the modules is what has to trigger
    // the repair.
    auto r = t.call("PATCH", "/api/settings/modules", R"({"groups_enabled":true})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(std::filesystem::exists(t.published(id)));
    EXPECT_FALSE(std::filesystem::exists(stray));
    // Nothing changed: the next call rewrites nothing.
    const std::string version = pelunox::test::read_text(t.published(id));
    // Called directly, so that this second pass runs with no settings change at all.
    workflow_engine::system::sync_all(*t.api.app);
    EXPECT_EQ(pelunox::test::read_text(t.published(id)), version);
}

}  // namespace
}  // namespace pelunox::routines::test
