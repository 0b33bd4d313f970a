// The learning run's chat side over a real application state and the real
// HTTP API on 127.0.0.1: the pipeline session with its request line, notes
// and todos, the live assistant message and its part numbering, the abort
// registry and its guards, the abort of a run, and the app's learning state.
// Events are read from the bus's recorder, and once from a real client of
// the session's event stream.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "models/company_ids.hpp"
#include "models/session.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/session/live.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::secretary::pipeline {
namespace {

using session::Live;
using test::eventually;

// The recorder is handed string views, so target and type are copied into strings that can be read
// after the call has returned.
struct Recorded {
    std::string target, type;
    Json data;
};

// Each test gets its own application state and API through `api`. The recorder is in place before
// the test body runs, so `recorded` starts with the first event the body causes, setup calls such
// as put_app() included.
class PipelineSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        api.app->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            // The lock allows an event published on another thread to be appended while the test
            // copies the list in events_of().
            std::lock_guard lock(mu);
            recorded.push_back({std::string(target), std::string(type), data});
        });
    }

    WebApp put_app(const std::string& company, const std::string& id, const std::string& title)
    {
        WebApp app = WebApp::make(id, title, "https://" + id + ".test", "protected", "user");
        EXPECT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(company, app));
        return *secretary::manager_of(*api.app)->webapp_for(company, id);
    }

    // Hands out a copy in publishing order, taken under the lock, so a test can index and loop
    // over it without holding the lock itself.
    std::vector<Recorded> events_of(const std::string& target)
    {
        std::lock_guard lock(mu);
        std::vector<Recorded> out;
        for (const auto& r : recorded)
            if (r.target == target)
                out.push_back(r);
        return out;
    }
    // Reduces events to their type names, so one comparison checks order, number and kind together
    // and an extra event fails it too.
    static std::vector<std::string> types(const std::vector<Recorded>& list)
    {
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back(r.type);
        return out;
    }
    // The "id" of every "message.part" event of the session, in order.
    std::vector<std::string> part_ids(const std::string& sid)
    {
        // An id is listed once per event, not once per part: a tool step that is shown running and
        // then completed appears twice.
        std::vector<std::string> out;
        for (const auto& r : events_of(sid))
            if (r.type == "message.part")
                out.push_back(r.data["part"]["id"]);
        return out;
    }

    // Saves the app "mail" first, because a session is refused for an app the company does not
    // have. Calling it is enough to have both the app and a session of the default company.
    std::string new_session()
    {
        put_app("default", "mail", "Mail");
        auto made = session::create_pipeline_session(api.state, std::nullopt, "mail", "en");
        EXPECT_TRUE(made);
        std::lock_guard lock(mu);
        // Drops the events of the creation itself, so index 0 in a test is the first event that
        // test causes. The stored request message stays, so the session's message list is not
        // empty.
        recorded.clear();
        return made->session_id;
    }
    // The store is locked for this one expression, and the messages come back by value. Callers
    // can therefore keep the result while calling functions that lock the store again.
    std::vector<models::Message> messages(const std::string& sid)
    {
        return api.app->sessions().lock()->get_messages(sid);
    }

    test::ChatApi api;
    std::mutex mu;
    std::vector<Recorded> recorded;
};

TEST_F(PipelineSessionTest, CreatesTheSessionInTheCompanysOwnWorkspace)
{
    // The empty title is deliberate: it makes the session title below fall back to the app's id.
    const WebApp chat = put_app("acme", "chat", "");
    put_app("default", "mail", "Mail");

    // The blanks around the company name must be trimmed: every id, path and map key checked below
    // is that of plain "acme".
    auto first = session::create_pipeline_session(api.state, " acme ", "chat", "fa");
    ASSERT_TRUE(first);
    const std::string sid = first->session_id;
    const auto stored = api.app->sessions().lock()->get_session(sid);
    ASSERT_TRUE(stored);
    // Built from the id "chat", since the app has no title of its own.
    EXPECT_EQ(stored->title, "chat — skill");
    EXPECT_EQ(stored->state, models::SessionState::Working);
    EXPECT_EQ(stored->agent, "secretary");
    EXPECT_EQ(first->workspace_id, models::builtin_secretary_id("acme"));
    EXPECT_EQ(stored->workspace_id, first->workspace_id);
    EXPECT_EQ(stored->directory, workspace::secretary_workspace_dir_for(*api.app, "acme").string());

    // The announced session is the one just created, still idle; the request
    // line comes before "session.working".
    const auto evs = events_of(sid);
    ASSERT_EQ(types(evs), (std::vector<std::string>{"session.created", "message.created", "session.working"}));
    EXPECT_EQ(evs[0].data["state"], "idle");
    EXPECT_EQ(evs[1].data["role"], "user");
    EXPECT_EQ(evs[1].data["content"], session::request_text(chat, "fa"));
    EXPECT_EQ(evs[2].data, (Json{{"id", sid}}));
    std::vector<Json> started;
    // The start of a run is announced on the global target, not on the session's. Filtering by
    // type keeps other global events from disturbing the count.
    for (const auto& r : events_of(std::string(events::kGlobalTarget)))
        if (r.type == "secretary.pipeline_started")
            started.push_back(r.data);
    ASSERT_EQ(started.size(), 1u);
    // Comparing the dumped text fixes the key order as well as the values.
    EXPECT_EQ(started[0].dump(),
              Json({{"app", "chat"}, {"session_id", sid}, {"workspace_id", first->workspace_id}}).dump());

    // A second session of the app and one of the default company: every
    // session keeps its entry, and each company keeps its own workspace
    // at its own folder.
    auto second = session::create_pipeline_session(api.state, "acme", "chat", "en");
    // No company given means the default one, as the workspace id below shows.
    auto other = session::create_pipeline_session(api.state, std::nullopt, "mail", "en");
    ASSERT_TRUE(second && other);
    EXPECT_EQ(other->workspace_id, models::builtin_secretary_id("default"));
    // The map goes from session id to app key, so two sessions of one app sit side by side. The
    // key carries the company as a prefix, "acme/chat", except for the default company, where it
    // is the bare id "mail".
    secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) {
        EXPECT_EQ(m.size(), 3u);
        EXPECT_EQ(m[sid], "acme/chat");
        EXPECT_EQ(m[second->session_id], "acme/chat");
        EXPECT_EQ(m[other->session_id], "mail");
    });
    auto ws = api.app->workspaces().lock();
    EXPECT_EQ(ws->get_workspace(first->workspace_id)->path,
              workspace::secretary_workspace_dir_for(*api.app, "acme").string());
    EXPECT_EQ(ws->get_workspace(other->workspace_id)->path,
              workspace::secretary_workspace_dir_for(*api.app, "default").string());
}

TEST_F(PipelineSessionTest, AnUnknownAppCreatesNothing)
{
    put_app("default", "mail", "Mail");
    // The app exists, but in another company.
    EXPECT_FALSE(session::create_pipeline_session(api.state, "acme", "mail", "en"));
    EXPECT_FALSE(session::create_pipeline_session(api.state, std::nullopt, "nope", "en"));
    // The recorder has been running since SetUp, so this also shows that saving an app publishes
    // nothing.
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(api.app->sessions().lock()->list_sessions("").empty());
    // The refusal has to come before the workspace is set up; otherwise a mistyped app id would
    // leave an empty workspace behind for the company.
    EXPECT_FALSE(api.app->workspaces().lock()->get_workspace(models::builtin_secretary_id("acme")));
    secretary::state_of(*api.app).pipeline_sessions->with([](auto& m) { EXPECT_TRUE(m.empty()); });
}

TEST_F(PipelineSessionTest, PostedMessagesAreFinishedAndAnnounced)
{
    const std::string sid = new_session();
    // The empty text is an ordinary message too: it gets its one text part and the same four
    // events as the other.
    for (const std::string text : {"Analysis failed: no page", ""}) {
        // Without this the second round would find the first round's four events at the front of
        // the list.
        recorded.clear();
        session::post_message(api.state, sid, text);
        const models::Message m = messages(sid).back();
        EXPECT_EQ(m.role, "assistant");
        EXPECT_EQ(m.content, text);
        EXPECT_EQ(m.agent, "secretary");
        EXPECT_FALSE(m.completed_at.empty());
        ASSERT_EQ(m.parts.size(), 1u);
        EXPECT_EQ(m.parts[0]["type"], "text");
        // Just the prefix is checked, because the rest of the id is not fixed for a posted
        // message. Live messages number their parts from 1 instead.
        EXPECT_TRUE(std::string(m.parts[0]["id"]).starts_with("text-"));
        EXPECT_EQ(m.parts[0]["text"], text);
        EXPECT_EQ(m.parts[0]["agent"], "secretary");

        const auto evs = events_of(sid);
        // The order matters to a client that builds the message as it reads: the message must
        // exist before its part arrives, and the completed event closes it with the whole stored
        // message.
        ASSERT_EQ(types(evs), (std::vector<std::string>{"message.created", "message.part", "message.updated",
                                                        "message.completed"}));
        // Created as added: no parts yet, not completed.
        EXPECT_TRUE(evs[0].data["parts"].empty());
        EXPECT_EQ(evs[0].data["completed_at"], "");
        EXPECT_EQ(evs[1].data["part"], m.parts[0]);
        EXPECT_EQ(evs[2].data, (Json{{"message_id", m.id}, {"content", text}}));
        EXPECT_EQ(evs[3].data["message"], m.to_json());
    }
}

TEST_F(PipelineSessionTest, TodosAreReplacedWholeAndOpenOnesCancelled)
{
    const std::string sid = new_session();
    std::vector<session::Todo> todos = {
        session::todo("Analyze", "completed", "high"),   session::todo("Train", "in_progress", "high"),
        session::todo("Wire", "pending", "medium"),      session::todo("Verify", "Completed", "medium"),
        session::todo("Done before", "cancelled", "medium"),
    };
    session::cancel_open_todos(todos);
    std::vector<std::string> statuses;
    for (const auto& t : todos)
        statuses.push_back(t.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "cancelled", "cancelled", "cancelled", "cancelled"}));

    session::publish_todos(api.state, sid, todos);
    EXPECT_EQ(api.app->sessions().lock()->get_todos(sid), todos);
    session::publish_todos(api.state, sid, {});
    EXPECT_TRUE(api.app->sessions().lock()->get_todos(sid).empty());
    const auto evs = events_of(sid);
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].data["todos"][1].dump(), R"({"content":"Train","status":"cancelled","priority":"high"})");
    EXPECT_EQ(evs[1].data.dump(), R"({"todos":[]})");
}

TEST_F(PipelineSessionTest, LivePartsAreNumberedByOneCounterAndStoredAtTheEnd)
{
    const std::string sid = new_session();
    // Without a session there is nothing to write to, so no live message is opened and no event is
    // sent.
    EXPECT_FALSE(Live::open(api.state, std::nullopt));
    EXPECT_TRUE(recorded.empty());

    auto live = Live::open(api.state, sid);
    ASSERT_TRUE(live);
    // The message is stored when it is opened, so its id is usable from here on, even though its
    // parts arrive in the store with finish().
    const std::string mid = live->message_id();
    live->reasoning("Looking at the home page");
    const Json input{{"url", "https://mail.test"}};
    // The returned number identifies the step when it ends. It is 2 because the reasoning before
    // it took 1 from the same counter.
    const std::uint64_t step = live->tool_running("snapshot", input);
    EXPECT_EQ(step, 2u);
    live->reasoning("Found the chat list");
    // Nothing is stored before the end.
    EXPECT_TRUE(api.app->sessions().lock()->get_message(sid, mid)->parts.empty());
    // Ending a step takes no new number; it publishes the part again under the old id. The next
    // new part, the final text, is therefore 4, after reasoning 1, tool 2 and reasoning 3.
    live->tool_done(step, "snapshot", input);
    live->finish("Analysis complete");

    EXPECT_EQ(part_ids(sid), (std::vector<std::string>{"reasoning-1", "tool-2", "reasoning-3", "tool-2", "text-4"}));
    const models::Message stored = *api.app->sessions().lock()->get_message(sid, mid);
    std::vector<std::string> kept;
    for (const auto& p : stored.parts) {
        kept.push_back(p["id"]);
        EXPECT_EQ(p["agent"], "secretary");
    }
    // Parts are kept in the order they were finished, not by number: the tool step started second
    // but ended after the second reasoning, so tool-2 follows reasoning-3.
    EXPECT_EQ(kept, (std::vector<std::string>{"reasoning-1", "reasoning-3", "tool-2", "text-4"}));
    // The step was finished without a result, so there is no "output" key. The tool's name is
    // stored under both "name" and "tool".
    EXPECT_EQ(stored.parts[2].dump(),
              Json({{"type", "tool"}, {"id", "tool-2"}, {"name", "snapshot"}, {"status", "completed"},
                    {"input", input}, {"agent", "secretary"}, {"tool", "snapshot"}})
                  .dump());
    EXPECT_EQ(stored.content, "Analysis complete");
    EXPECT_EQ(stored.agent, "secretary");
    EXPECT_FALSE(stored.completed_at.empty());
    const auto evs = events_of(sid);
    // Guards the step back of three from the end of the list just below.
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.front().type, "message.created");
    EXPECT_EQ(types({evs.end() - 3, evs.end()}),
              (std::vector<std::string>{"message.part", "message.updated", "message.completed"}));
    EXPECT_EQ(evs.back().data["message"], stored.to_json());
}

TEST_F(PipelineSessionTest, LiveToolStepsThatFailOrNeverEnd)
{
    const std::string sid = new_session();
    auto live = Live::open(api.state, sid);
    ASSERT_TRUE(live);
    // Steps may overlap. This one takes number 1 and stays open, the failing one takes 2, the next
    // 3, and the final text 4.
    const std::uint64_t hung = live->tool_running("click", Json{{"ref", 4}});
    const std::uint64_t failed = live->tool_running("type", Json::object());
    live->tool_error(failed, "type", Json::object(), "no composer");
    const std::uint64_t found = live->tool_running("read", Json::object());
    live->tool_done(found, "read", Json::object(), Json{{"rows", 3}});
    live->finish("done");

    const auto stored = api.app->sessions().lock()->get_message(sid, live->message_id())->parts;
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["id"], "tool-2");
    EXPECT_EQ(stored[0]["status"], "error");
    // The error text is stored under the same "output" key that a successful result uses; the
    // status tells them apart.
    EXPECT_EQ(stored[0]["output"], "no composer");
    // A structured result is kept as JSON and not turned into a string.
    EXPECT_EQ(stored[1]["output"], (Json{{"rows", 3}}));
    EXPECT_EQ(stored[2]["id"], "text-4");
    // The step never finished was shown running and is not kept.
    const auto evs = events_of(sid);
    // Index 0 is the creation of the message, so the first part is at index 1.
    EXPECT_EQ(evs[1].data["part"]["id"], "tool-" + std::to_string(hung));
    EXPECT_EQ(evs[1].data["part"]["status"], "running");
    EXPECT_FALSE(evs[1].data["part"].contains("output"));

    // Finished right away: one part, the final text.
    auto quick = Live::open(api.state, sid);
    quick->finish("Nothing to learn");
    const auto only = *api.app->sessions().lock()->get_message(sid, quick->message_id());
    ASSERT_EQ(only.parts.size(), 1u);
    // The counter belongs to the message, not the session: a new live message starts again at 1.
    EXPECT_EQ(only.parts[0]["id"], "text-1");
    EXPECT_EQ(only.content, "Nothing to learn");
}

TEST_F(PipelineSessionTest, TodosAndLiveMessagesReachTheSessionsEventStreamInOrder)
{
    const std::string sid = new_session();
    test::SseClient client(api.port(), "/api/sessions/" + sid + "/events");
    ASSERT_EQ(client.status, 200u);
    ASSERT_EQ(client.next()->event, "__heartbeat");
    // Events are published right after this, so the test waits until the bus counts the stream as
    // subscribed. An event sent before that could miss the client.
    ASSERT_TRUE(eventually([&] { return events::target_count(api.app->events) == 1; }));

    std::vector<session::Todo> todos = {session::todo("Analyze", "in_progress", "high"),
                                        session::todo("Train", "pending", "high")};
    session::publish_todos(api.state, sid, todos);
    auto live = Live::open(api.state, sid);
    live->reasoning("Exploring");
    const std::uint64_t step = live->tool_running("snapshot", Json::object());
    live->tool_done(step, "snapshot", Json::object(), Json("ok"));
    live->finish("Analysis complete");
    todos[0].status = "completed";
    session::publish_todos(api.state, sid, todos);
    session::post_message(api.state, sid, "Next: training");
    // Comes last because the reading loop below uses "session.idle" as its end mark.
    session::session_idle(api.state, sid);

    // (event, part id or todo statuses) as the client reads them.
    std::vector<std::string> seen;
    while (seen.empty() || seen.back() != "session.idle") {
        auto frame = client.next();
        // If the stream closes early, the test fails here and tells how far it got, instead of
        // reading a frame that does not exist.
        ASSERT_TRUE(frame) << "the stream ended after " << seen.size() << " events";
        auto data = Json::parse(frame->data);
        std::string line = frame->event;
        if (frame->event == "message.part")
            line += " " + std::string(data["part"]["id"]) + " " + std::string(data["part"].value("status", ""));
        if (frame->event == "todo.updated")
            line += " " + std::string(data["todos"][0]["status"]) + "," + std::string(data["todos"][1]["status"]);
        seen.push_back(line);
    }
    const std::vector<std::string> expected = {
        "todo.updated in_progress,pending",
        "message.created",
        "message.part reasoning-1 ",
        "message.part tool-2 running",
        "message.part tool-2 completed",
        "message.part text-3 ",
        "message.updated",
        "message.completed",
        "todo.updated completed,pending",
        "message.created",
        "message.part " + std::string(messages(sid).back().parts[0]["id"]) + " ",
        "message.updated",
        "message.completed",
        "session.idle",
    };
    EXPECT_EQ(seen, expected);
}

// ---- abort ----

TEST_F(PipelineSessionTest, AnAbortReachesOnlyTheNewestRegistrationAndGuardsRemoveOnlyTheirOwn)
{
    const std::string sid = new_session();
    const std::optional<std::string> session_id = sid;
    const chat::CancelFlag first = session::register_session_abort(api.state, session_id);
    // Held by pointer so the test can end this guard in the middle, as a finished run would.
    auto first_guard = std::make_unique<session::SessionAbortGuard>(api.state, session_id, first);
    const chat::CancelFlag second = session::register_session_abort(api.state, session_id);
    session::SessionAbortGuard second_guard(api.state, session_id, second);
    // A run without a session: a flag nothing outside can reach.
    const chat::CancelFlag loose = session::register_session_abort(api.state, std::nullopt);
    { session::SessionAbortGuard loose_guard(api.state, std::nullopt, loose); }

    // The first run ends: the second stays registered, and the session's
    // abort request over HTTP reaches it alone.
    first_guard.reset();
    // Goes through the real HTTP route, which shows that it uses the same registry as the runs.
    ASSERT_EQ(api.call("POST", "/api/sessions/" + sid + "/abort").status, 200u);
    EXPECT_TRUE(session::abort_requested(second));
    EXPECT_FALSE(session::abort_requested(first));
    EXPECT_FALSE(session::abort_requested(loose));

    // A newer registration outlives the end of the guard it replaced.
    const chat::CancelFlag third = session::register_session_abort(api.state, session_id);
    // A new registration starts unset, even though the session's previous flag has already been
    // cancelled.
    EXPECT_FALSE(session::abort_requested(third));
    { session::SessionAbortGuard stale(api.state, session_id, second); }
    // The result tells whether a flag was registered for the session: true here, and false below
    // once the third has been removed.
    EXPECT_TRUE(api.state.cancel_flags->cancel(sid));
    EXPECT_TRUE(session::abort_requested(third));
    api.state.cancel_flags->remove_own(sid, third);
    EXPECT_FALSE(api.state.cancel_flags->cancel(sid));
}

TEST_F(PipelineSessionTest, AbortPipelineStopsWithTheFallbackState)
{
    const Msg msg("en");
    struct Case {
        bool live, session;
        std::string fallback, pipeline, error;
    };
    // The fallback alone decides the app's end state: "failed" records the cancellation as the
    // error, while "ready" leaves none. An open live message or a session does not change that.
    const std::vector<Case> cases = {
        {true, true, "failed", "failed", "cancelled by user"},
        {false, true, "ready", "ready", ""},
        {false, true, "failed", "failed", "cancelled by user"},
        {false, false, "ready", "ready", ""},
    };
    const std::string sid = new_session();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.live) + std::to_string(c.session) + c.fallback);
        // Each case starts with an error already set, so a "ready" result with an empty error
        // proves that it was cleared.
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "mail", [](WebApp& a) {
            a.pipeline = "training";
            a.error = "an earlier error";
        }));
        // The case before may have left the session idle, so it is put back to working; otherwise
        // the change to idle could not be seen.
        ASSERT_TRUE(api.app->sessions().lock()->update_session(sid, {{"state", "working"}}));
        std::optional<Live> live = c.live ? Live::open(api.state, sid) : std::nullopt;
        // Counted after the live message was opened. That message is already included, so closing
        // it must not raise the number, whereas a stop without one adds exactly one.
        const std::size_t before = messages(sid).size();
        recorded.clear();

        session::abort_pipeline(api.state, "default", "mail", c.session ? std::optional(sid) : std::nullopt, msg,
                                live ? &*live : nullptr, c.fallback);

        const WebApp app = *secretary::manager_of(*api.app)->webapp_for("default", "mail");
        EXPECT_EQ(app.pipeline, c.pipeline);
        EXPECT_EQ(app.error, c.error);
        const auto after = messages(sid);
        const auto session = api.app->sessions().lock()->get_session(sid);
        // Without a session the app's state is still changed, as checked above, but no message is
        // written, no event is sent and the stored session stays working.
        if (!c.session) {
            EXPECT_EQ(after.size(), before);
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(session->state, models::SessionState::Working);
            continue;
        }
        // The stop text closes the open live message, or is one new message.
        EXPECT_EQ(after.size(), c.live ? before : before + 1);
        EXPECT_EQ(after.back().content, msg.cancelled());
        EXPECT_FALSE(after.back().completed_at.empty());
        if (c.live) {
            EXPECT_EQ(after.back().id, live->message_id());
        }
        EXPECT_EQ(session->state, models::SessionState::Idle);
        EXPECT_EQ(events_of(sid).back().type, "session.idle");
    }
}

// ---- the learning state ----

TEST_F(PipelineSessionTest, SetPipelineKeepsTheErrorOnlyForFailedWithoutOne)
{
    put_app("acme", "chat", "Chat");
    struct Step {
        std::string pipeline;
        std::optional<std::string> error;
        std::string expect_error;
    };
    // The steps run in order on one app, so each depends on the error left by the one before.
    // "failed" without an error keeps the old text, so the fourth step stays empty just because
    // "ready" cleared it. An error that is given is stored for any state, as "analyzing" shows.
    const std::vector<Step> steps = {
        {"failed", "analysis failed: no page", "analysis failed: no page"},
        {"failed", std::nullopt, "analysis failed: no page"},
        {"ready", std::nullopt, ""},
        {"failed", std::nullopt, ""},
        {"analyzing", "still going", "still going"},
        {"training", std::nullopt, ""},
    };
    for (const auto& s : steps) {
        run::set_pipeline(api.state, "acme", "chat", s.pipeline,
                          s.error ? std::optional<std::string_view>(*s.error) : std::nullopt);
        const WebApp app = *secretary::manager_of(*api.app)->webapp_for("acme", "chat");
        EXPECT_EQ(app.pipeline, s.pipeline);
        EXPECT_EQ(app.error, s.expect_error) << s.pipeline;
        // The time stamp is written with the UTC offset.
        EXPECT_TRUE(app.updated_at.ends_with("+00:00")) << app.updated_at;
    }

    // An unknown app (also one of another company) is no news and writes
    // nothing.
    const auto before = secretary::manager_of(*api.app)->load_for("default").to_json().dump();
    // "chat" exists in "acme" alone, so the same id under the default company must not reach it;
    // the last line checks that its state is still "training".
    run::set_pipeline(api.state, "default", "chat", "failed", "x");
    run::set_pipeline(api.state, "acme", "nope", "failed", "x");
    EXPECT_EQ(secretary::manager_of(*api.app)->load_for("default").to_json().dump(), before);
    EXPECT_EQ(secretary::manager_of(*api.app)->webapp_for("acme", "chat")->pipeline, "training");
}

TEST_F(PipelineSessionTest, SetPipelineLosesNoChangeMadeMeanwhile)
{
    put_app("default", "mail", "Mail");
    constexpr int kRounds = 40;
    // Two threads change different fields of the same record. If either wrote back a whole copy it
    // had read earlier, it would undo the other's change, and the summary would end up short of
    // some of its letters.
    std::thread states([&] {
        for (int i = 0; i < kRounds; ++i)
            run::set_pipeline(api.state, "default", "mail", i % 2 ? "training" : "analyzing");
    });
    for (int i = 0; i < kRounds; ++i)
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "mail", [](WebApp& a) { a.summary += "x"; }));
    // The final state is known only after the other thread has ended. Its last round is i = 39,
    // which is odd, so the state must be "training".
    states.join();
    const WebApp app = *secretary::manager_of(*api.app)->webapp_for("default", "mail");
    // One letter is appended per round, so 40 rounds without a lost update give exactly 40
    // letters.
    EXPECT_EQ(app.summary, std::string(kRounds, 'x'));
    EXPECT_EQ(app.pipeline, "training");
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
