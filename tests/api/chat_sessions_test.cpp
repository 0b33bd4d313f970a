// The session endpoints over a real socket, without running turns: create,
// list, read, delete; the queue endpoints and the drain's idle step; abort,
// todos, rollback; question answers; the event streams; compaction against
// the scripted provider.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/parts_answer.hpp"
#include "api/sessions_events.hpp"
#include "api/sessions_routes.hpp"
#include "api/sse.hpp"
#include "api/test_http_client.hpp"
#include "chat/queue.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/state.hpp"
#include "stores/files.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_file.hpp"
#include "stores/session_start.hpp"
#include "stores/session_store.hpp"
#include "stores/session_test_util.hpp"
#include "stores/stalled_write.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::api;
using namespace pelunox::chat;
using test::ChatApi;
using test::eventually;

namespace {

// Takes what is waiting now and does not wait for more. It suits events sent before the HTTP
// answer returns; for later ones the tests poll with eventually().
std::vector<std::pair<std::string, Json>> drain(events::Receiver& rx)
{
    std::vector<std::pair<std::string, Json>> out;
    while (auto e = rx.try_next())
        out.emplace_back(e->type, e->data);
    return out;
}

std::vector<std::string> types(const std::vector<std::pair<std::string, Json>>& evs)
{
    std::vector<std::string> out;
    for (auto& e : evs)
        out.push_back(e.first);
    return out;
}

std::filesystem::path session_file(ChatApi& api, const std::string& sid)
{
    return api.dir.path / "activity" / "sessions" / (sid + ".json");
}

}  // namespace

TEST(ChatSessions, CreateListReadDelete)
{
    ChatApi api;
    auto a = api.call_json("POST", "/api/sessions", "{}");
    EXPECT_EQ(a["title"], "New Session");
    EXPECT_EQ(a["state"], "idle");
    EXPECT_EQ(a["message_count"], 0);
    // An empty title is kept as given, while a missing one becomes "New Session". "project_id" is
    // a second name for "workspace_id"; a body with both, here with different values, is refused
    // below.
    auto b = api.call_json("POST", "/api/sessions", R"({"title":"","project_id":"w1","kind":"Workflow"})");
    EXPECT_EQ(b["title"], "");
    EXPECT_EQ(b["workspace_id"], "w1");
    EXPECT_EQ(b["kind"], "Workflow");
    auto hidden = api.call_json("POST", "/api/sessions", R"({"kind":"memory","workspace_id":"w1"})");
    EXPECT_EQ(hidden["kind"], "memory");
    EXPECT_EQ(api.call("POST", "/api/sessions", R"({"project_id":"a","workspace_id":"b"})").status, 422);

    auto ids = [](const Json& list) {
        std::vector<std::string> out;
        for (auto& s : list)
            out.push_back(s["id"]);
        return out;
    };
    std::string aid = a["id"], bid = b["id"];
    // Newest first; "memory" sessions hidden; a kind differing in case stays.
    auto all = api.call_json("GET", "/api/sessions");
    EXPECT_EQ(ids(all), (std::vector<std::string>{bid, aid}));
    EXPECT_EQ(ids(api.call_json("GET", "/api/sessions?workspace_id=w1")), std::vector<std::string>{bid});
    EXPECT_EQ(ids(api.call_json("GET", "/api/sessions?project_id=w1")), std::vector<std::string>{bid});
    // An empty workspace_id still takes precedence over project_id and means no filter, so both
    // visible sessions are listed.
    EXPECT_EQ(ids(api.call_json("GET", "/api/sessions?workspace_id=&project_id=w1")).size(), 2u);

    auto read = api.call_json("GET", "/api/sessions/" + aid);
    std::vector<std::string> keys;
    for (auto& [k, v] : read.items())
        keys.push_back(k);
    // The expected names are not in alphabetical order, so this checks the order of the keys on
    // the wire as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "messages", "todos", "tabs", "active_tab"}));
    EXPECT_EQ(read["messages"], Json::array());
    EXPECT_EQ(read["todos"], Json::array());
    EXPECT_EQ(read["tabs"], Json::array());
    EXPECT_TRUE(read["active_tab"].is_null());
    auto missing = api.call("GET", "/api/sessions/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"Session not found"})");

    auto global = events::subscribe_global(api.app->events);
    // Stands in for a running turn, to show at the end that deleting the session leaves its flag
    // registered and not yet used up.
    auto flag = api.state.cancel_flags->start(aid);
    ASSERT_TRUE(std::filesystem::exists(session_file(api, aid)));
    EXPECT_EQ(api.call("DELETE", "/api/sessions/" + aid).body, R"({"ok":true})");
    EXPECT_FALSE(std::filesystem::exists(session_file(api, aid)));
    EXPECT_EQ(api.call("GET", "/api/sessions/" + aid).status, 404);
    // Deleting an unknown id succeeds and is announced like any other, which accounts for the
    // second of the two events.
    EXPECT_EQ(api.call("DELETE", "/api/sessions/never").status, 200);
    auto evs = drain(global);
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].second, Json({{"id", aid}}));
    EXPECT_EQ(evs[1].second, Json({{"id", "never"}}));
    // A turn still running there can still be stopped.
    EXPECT_TRUE(api.state.cancel_flags->cancel(aid));
    EXPECT_TRUE(flag->load());
}

TEST(ChatSessions, ANewSessionsWriteLetsTheStoresMutexGo)
{
    ChatApi api;
    // Created before the stall is set up, and its file is left out by the filter, so its own
    // writes go through while the new session's write is held.
    const std::string y = api.app->sessions().lock()->create_session("Y", "", "")->id;
    test::StalledWrite stall(test::session_files([&](const std::string& id) { return id != y; }));
    Json made;
    // Runs on a thread of its own because the request does not return while its write is held.
    std::jthread creating([&] { made = api.call_json("POST", "/api/sessions", "{}"); });
    if (!stall.wait_stalled()) {
        // FAIL() leaves the function, and the jthread then joins on the way out. Without the
        // release that join could wait for a write nobody lets go.
        stall.release();
        FAIL() << "no session was written";
    }
    // Another session's change goes on while the new one is written.
    test::ChangeBeside other([&] { EXPECT_TRUE(api.app->sessions().lock()->add_message(y, "user", "beside", {})); });
    // Has to be read before release(): afterwards the other change would end in any case and the
    // result would prove nothing. The check itself waits until both threads are joined.
    const bool went_on = other.ended();
    stall.release();
    other.join();
    creating.join();
    EXPECT_TRUE(went_on) << "another session's change waited for the new session's write";
    ASSERT_TRUE(made.contains("id")) << made.dump();
    const std::string id = made["id"];
    // Read from disk, not from the store in memory, to show that the delayed write did finish with
    // the right content.
    auto file = stores::read_session_file(api.app->sessions().lock()->dir() / (id + ".json"));
    ASSERT_TRUE(file.content.session);
    EXPECT_EQ(file.content.session->title, "New Session");
}

TEST(ChatSessions, QueueEndpoints)
{
    ChatApi api;
    // The "working" state is what makes each message queue instead of starting a turn, so no
    // provider is needed.
    auto sid = api.new_session("working");
    auto rx = events::subscribe(api.app->events, sid);
    std::vector<std::string> mids;
    for (auto text : {"A", "B", "C"}) {
        auto r = api.call_json("POST", "/api/chat",
                               Json{{"session_id", sid}, {"content", text}, {"mode", "plan"}}.dump());
        EXPECT_EQ(r["queued"], true);
        EXPECT_EQ(r["session_id"], sid);
        mids.push_back(r["message_id"]);
    }
    // Each queued message gives two events, so three messages give six.
    EXPECT_EQ(types(drain(rx)), (std::vector<std::string>{"message.created", "message.updated", "message.created",
                                                         "message.updated", "message.created", "message.updated"}));
    auto stored = api.app->sessions().lock()->get_message(sid, mids[0]);
    EXPECT_TRUE(stored->queued);
    EXPECT_EQ(stored->mode, "plan");
    EXPECT_EQ(api.state.chat_queue->size(sid), 3u);

    auto flag = api.state.cancel_flags->start(sid);
    // Promotes C and raises the running turn's cancel flag. The store and the queue still hold
    // three messages, as the next step shows by dropping two.
    auto now = api.call_json("POST", "/api/sessions/" + sid + "/messages/" + mids[2] + "/send-now");
    EXPECT_EQ(now, Json({{"ok", true}, {"promoted", true}}));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(types(drain(rx)), std::vector<std::string>{"message.updated"});

    // Force-pushing C throws out the others: A and B are removed one event each, then C is
    // updated, leaving one message in the store and one in the queue.
    auto pushed = api.call_json("POST", "/api/sessions/" + sid + "/messages/" + mids[2] + "/force-push");
    EXPECT_EQ(pushed, Json({{"ok", true}, {"dropped", 2}}));
    auto evs = drain(rx);
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].second, Json({{"message_id", mids[0]}}));
    EXPECT_EQ(evs[1].second, Json({{"message_id", mids[1]}}));
    EXPECT_EQ(evs[2].first, "message.updated");
    EXPECT_EQ(api.app->sessions().lock()->get_messages(sid).size(), 1u);
    EXPECT_EQ(api.state.chat_queue->size(sid), 1u);

    // An unknown message is no error: the answer is ok with "cancelled" false, and no event goes
    // out.
    auto none = api.call_json("POST", "/api/sessions/" + sid + "/messages/nope/cancel");
    EXPECT_EQ(none, Json({{"ok", true}, {"cancelled", false}}));
    EXPECT_TRUE(drain(rx).empty());
    // Cancelling takes the message out of the session as well as out of the queue, so both counts
    // drop to 0.
    auto cancelled = api.call_json("POST", "/api/sessions/" + sid + "/messages/" + mids[2] + "/cancel");
    EXPECT_EQ(cancelled["cancelled"], true);
    EXPECT_EQ(api.app->sessions().lock()->get_session(sid)->message_count, 0u);
    EXPECT_EQ(api.state.chat_queue->size(sid), 0u);

    // The drain finds the queue empty and puts the session to rest.
    drain(rx);
    // The receiver was emptied just before, so the event awaited at the end must come from this
    // step. State and event are polled separately because neither is assumed to follow at once.
    chat::spawn_next_queued(api.state, sid);
    ASSERT_TRUE(eventually([&] { return api.app->sessions().lock()->get_session(sid)->state == models::SessionState::Idle; }));
    ASSERT_TRUE(eventually([&] { return rx.try_next() != nullptr; }));
}

TEST(ChatSessions, SendOrQueueDecidesOnceUnderConcurrency)
{
    // Many messages to one working session all queue; none starts a turn.
    ChatApi api;
    auto sid = api.new_session("working");
    std::vector<std::thread> senders;
    std::atomic<int> queued{0};
    // Eight requests run at the same time, each choosing between queueing and starting a turn. A
    // message lost or sent past the queue would leave one of the counts below 8.
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&, i] {
            auto r = api.call_json("POST", "/api/chat",
                                   Json{{"session_id", sid}, {"content", "m" + std::to_string(i)}}.dump());
            if (r.value("queued", false))
                ++queued;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(queued.load(), 8);
    EXPECT_EQ(api.state.chat_queue->size(sid), 8u);
    EXPECT_TRUE(api.app->sessions().lock()->has_queued(sid));
}

TEST(ChatSessions, AbortTodosAndPipelineSession)
{
    ChatApi api;
    auto sid = api.new_session("working");
    auto flag = api.state.cancel_flags->start(sid);
    auto rx = events::subscribe(api.app->events, sid);
    // For a running turn abort merely raises the flag. The state stays Working and no event is
    // sent at this point.
    EXPECT_EQ(api.call_json("POST", "/api/sessions/" + sid + "/abort"),
              Json({{"ok", true}, {"cancelled_subagents", 0}}));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(drain(rx).empty());
    EXPECT_EQ(api.app->sessions().lock()->get_session(sid)->state, models::SessionState::Working);

    // Once the session is registered as a pipeline's, the same abort call sets it to Idle itself
    // and announces it.
    secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) { m[sid] = "app:scope"; });
    api.call("POST", "/api/sessions/" + sid + "/abort");
    EXPECT_EQ(api.app->sessions().lock()->get_session(sid)->state, models::SessionState::Idle);
    EXPECT_EQ(types(drain(rx)), std::vector<std::string>{"session.idle"});

    (void)api.app->sessions().lock()->update_todos(sid, {models::Todo{"x"}});
    EXPECT_EQ(api.call("POST", "/api/sessions/" + sid + "/todos/clear").body, R"({"ok":true})");
    auto evs = drain(rx);
    // Clearing sends a single event carrying the empty list, with no general session update beside
    // it.
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].second.dump(), R"({"todos":[]})");
    EXPECT_EQ(api.call_json("GET", "/api/sessions/" + sid)["todos"], Json::array());

    // A session that does not exist gets no record of its own.
    auto ghost = api.call("POST", "/api/sessions/ghost/todos/clear");
    EXPECT_EQ(ghost.status, 404u);
    EXPECT_EQ(ghost.body, R"({"error":"Session not found"})");
    EXPECT_FALSE(api.app->sessions().lock()->get_session("ghost"));
    EXPECT_FALSE(std::filesystem::exists(api.app->data_dir / "activity" / "sessions" / "ghost.json"));
    EXPECT_TRUE(drain(rx).empty());
}

TEST(ChatSessions, Rollback)
{
    ChatApi api;
    auto sid = api.new_session("working");
    std::vector<std::string> ids;
    for (auto role : {"user", "assistant", "user", "assistant"})
        ids.push_back(api.app->sessions().lock()->add_message(sid, role, role, {})->id);
    auto flag = api.state.cancel_flags->start(sid);
    auto global = events::subscribe_global(api.app->events);
    auto rx = events::subscribe(api.app->events, sid);

    // The named message goes too: of four, ids[2] and ids[3] are removed and two remain. Rolling
    // back also raises the running turn's flag and sets the session to Idle.
    auto r = api.call_json("POST", "/api/sessions/" + sid + "/rollback", Json{{"message_id", ids[2]}}.dump());
    EXPECT_EQ(r["ok"], true);
    ASSERT_EQ(r["removed"].size(), 2u);
    EXPECT_EQ(r["removed"][0]["id"], ids[2]);
    auto s = api.app->sessions().lock()->get_session(sid);
    EXPECT_EQ(s->state, models::SessionState::Idle);
    EXPECT_EQ(s->message_count, 2u);
    EXPECT_TRUE(flag->load());
    // The running turn stays reachable for abort.
    EXPECT_TRUE(api.state.cancel_flags->cancel(sid));
    // The session's own stream hears both events, the global one just the update.
    EXPECT_EQ(types(drain(rx)), (std::vector<std::string>{"session.rolledback", "session.updated"}));
    EXPECT_EQ(types(drain(global)), std::vector<std::string>{"session.updated"});

    // Three different outcomes: an unknown message in a known session removes nothing and
    // succeeds, an unknown session is 404, and a body without message_id is 422.
    auto none = api.call_json("POST", "/api/sessions/" + sid + "/rollback", R"({"message_id":"zzz"})");
    EXPECT_EQ(none["removed"], Json::array());
    EXPECT_EQ(api.call("POST", "/api/sessions/nope/rollback", R"({"message_id":"x"})").status, 404);
    EXPECT_EQ(api.call("POST", "/api/sessions/" + sid + "/rollback", R"({})").status, 422);
    // Rolling back to the first message empties the session; the two removed are those left from
    // the first rollback.
    auto all = api.call_json("POST", "/api/sessions/" + sid + "/rollback", Json{{"message_id", ids[0]}}.dump());
    EXPECT_EQ(all["removed"].size(), 2u);
    EXPECT_EQ(api.app->sessions().lock()->get_session(sid)->message_count, 0u);
}

TEST(ChatSessions, QuestionReplyAndReject)
{
    ChatApi api;
    auto sid = api.new_session("working");
    auto mid = api.app->sessions().lock()->add_message(sid, "assistant", "", {})->id;
    // Shared ownership, because the coroutines below are detached and each keeps its own
    // reference. The lock is needed because they add results while the test polls.
    auto outcomes = std::make_shared<Locked<std::vector<questions::Outcome>>>();
    // The question is captured by value, and co_spawn keeps the lambda until its coroutine ends,
    // so the captures stay valid while ask() is suspended waiting for an answer.
    auto ask = [&](std::string q) {
        boost::asio::co_spawn(
            api.io,
            [&api, sid, mid, q, outcomes]() -> boost::asio::awaitable<void> {
                auto r = co_await api.state.questions->ask(sid, q, {}, mid, "ask", *api.app);
                outcomes->with([&](auto& v) { v.push_back(r.outcome); });
            },
            boost::asio::detached);
    };
    auto rx = events::subscribe(api.app->events, sid);
    // ask() has not returned yet, so the event is the one place to learn the request's id. Other
    // events are consumed on the way, and an empty string means that none came in time.
    auto request_id = [&]() -> std::string {
        std::string id;
        eventually([&] {
            while (auto e = rx.try_next())
                if (e->type == "question.asked")
                    id = e->data["request_id"];
            return !id.empty();
        });
        return id;
    };

    ask("Which two?");
    auto rid = request_id();
    ASSERT_FALSE(rid.empty());
    EXPECT_EQ(api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply", R"({"answers":["A","B"]})").body,
              R"({"ok":true})");
    ASSERT_TRUE(eventually([&] { return outcomes->get().size() == 1; }));
    // The waiting coroutine gets the answers as a list, while the message part stores them as one
    // text joined by ", ".
    EXPECT_EQ(*outcomes->get()[0], (std::vector<std::string>{"A", "B"}));
    auto parts = api.app->sessions().lock()->get_message(sid, mid)->parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]["answer"], "A, B");
    // The first reply used the question up, so a second one finds nothing. That is decided ahead
    // of the body, which has no answers here and still gets 404.
    auto second = api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply", R"({})");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, R"({"error":"Question not found"})");

    ask("Dismiss me");
    rid = request_id();
    EXPECT_EQ(api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reject").status, 200);
    ASSERT_TRUE(eventually([&] { return outcomes->get().size() == 2; }));
    // A rejected question ends with an outcome that holds no value, which tells it apart from an
    // empty list of answers.
    EXPECT_FALSE(outcomes->get()[1].has_value());
    EXPECT_EQ(api.app->sessions().lock()->get_message(sid, mid)->parts[1]["answer"], "Dismissed");
}

TEST(ChatSessions, EventStreams)
{
    ChatApi api;
    EXPECT_EQ(api.call("GET", "/api/sessions/nope/events").status, 404);
    auto sid = api.new_session();
    test::SseClient a(api.port(), "/api/sessions/" + sid + "/events");
    test::SseClient b(api.port(), "/api/sessions/" + sid + "/events");
    test::SseClient global(api.port(), "/api/events");
    EXPECT_EQ(a.content_type, "text/event-stream");
    // The opening heartbeat is read from each stream first, so that the next frame read is an
    // event sent below.
    for (auto* c : {&a, &b, &global}) {
        auto first = c->next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->event, "__heartbeat");
    }
    // Both session streams count as one target and the global stream as none. Waiting for it
    // ensures that the events below have someone to reach.
    ASSERT_TRUE(eventually([&] { return events::target_count(api.app->events) == 1; }));
    events::emit(api.app->events, sid, "todo.updated", Json{{"todos", Json::array()}});
    events::emit(api.app->events, sid, "session.idle", Json{{"id", sid}});
    for (auto* c : {&a, &b}) {
        auto f1 = c->next();
        ASSERT_TRUE(f1);
        EXPECT_EQ(f1->event, "todo.updated");
        EXPECT_EQ(f1->data, R"({"todos":[]})");
        // On a session stream the frame's id is the time in milliseconds; the five seconds leave
        // room for a slow machine.
        auto ms = std::stoll(f1->id);
        EXPECT_LE(std::llabs(ms - sse::now_ms()), 5000);
        EXPECT_EQ(c->next()->event, "session.idle");
    }
    auto g = global.next();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->event, "session.idle");
    EXPECT_EQ(g->id, "");

    // A closed client's queue goes at the next event; the other stays.
    a.close();
    b.close();
    // The event is sent again on each poll because a closed connection shows itself when something
    // is written to it, and the first write after the close may still succeed.
    ASSERT_TRUE(eventually([&] {
        events::emit(api.app->events, sid, "todo.updated", Json::object());
        return events::target_count(api.app->events) == 0;
    }));
}

TEST(ChatSessions, StalledClientIsToldToReloadInsteadOfQueueingWithoutLimit)
{
    ChatApi api;
    auto sid = api.new_session();
    test::SseClient c(api.port(), "/api/sessions/" + sid + "/events");
    ASSERT_EQ(c.next()->event, "__heartbeat");
    ASSERT_TRUE(eventually([&] { return events::target_count(api.app->events) == 1; }));
    // The client reads nothing while far more arrives than the socket
    // buffers, the frames waiting to be written and the queue can hold.
    const std::string filler(4096, 'x');
    // With 4096 bytes of filler each, 12000 events come to about 49 MB.
    const int sent = 12000;
    for (int i = 0; i < sent; ++i)
        events::emit(api.app->events, sid, "message.part", Json{{"seq", i}, {"filler", filler}});

    // It gets an unbroken run of the oldest events, then the reload notice,
    // and its queue is gone.
    int expected = 0;
    std::optional<test::SseFrame> f;
    while ((f = c.next()) && f->event == "message.part") {
        // Sequence numbers must follow each other without a gap. Losing events from the middle
        // would fail here, so whatever is dropped has to be at the end.
        ASSERT_EQ(parse_json(f->data)->at("seq"), expected);
        ++expected;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->event, "session.reload");
    EXPECT_EQ(f->data, R"({"id":")" + sid + R"("})");
    // More than a whole queue's worth of events did not arrive, which shows that the queue did not
    // simply grow to hold them.
    EXPECT_LT(expected, sent - static_cast<int>(sessions::kSessionQueueCapacity));
    ASSERT_TRUE(eventually([&] {
        events::emit(api.app->events, sid, "todo.updated", Json::object());
        return events::target_count(api.app->events) == 0;
    }));
}

namespace {

// The chat API with the session stream served once more, under
// "/test/sessions/{sid}/events", with a heartbeat every 200 ms instead of 15 s.
struct ShortHeartbeatApi {
    static constexpr std::chrono::milliseconds kPeriod{200};
    ChatApi api;
    std::unique_ptr<test::TestServer> server;

    ShortHeartbeatApi()
    {
        // A second router over the same state, so events sent through api.app reach streams opened
        // on this server too.
        auto r = api::router(api.state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        // The handler holds its own copy of the state and does not refer back to this object.
        auto st = api.state;
        (void)r->add(RouteMethod::Get, "/test/sessions/{sid}/events",
                     SyncHandler([st](Request& req) { return api::sessions::stream_events_every(st, req, kPeriod); }));
        server = std::make_unique<test::TestServer>(std::move(*r));
    }
    ~ShortHeartbeatApi()
    {
        // Open streams end while this server's loop still runs them.
        events::end_streams(api.app->events);
        server.reset();
    }
};

}  // namespace

TEST(ChatSessions, DeletedSessionStreamKeepsHeartbeatsOnly)
{
    ShortHeartbeatApi beats;
    ChatApi& api = beats.api;
    auto sid = api.new_session();
    test::SseClient c(beats.server->port, "/test/sessions/" + sid + "/events");
    ASSERT_EQ(c.next()->event, "__heartbeat");
    ASSERT_TRUE(eventually([&] { return events::target_count(api.app->events) == 1; }));
    // The stream was opened before the deletion and is not closed by it. The event sent next must
    // not show up among the frames below.
    api.call("DELETE", "/api/sessions/" + sid);
    events::emit(api.app->events, sid, "todo.updated", Json::object());
    // Nothing arrives but heartbeats, several periods long: the connection
    // stays open.
    int heartbeats = 0;
    // Five periods of 200 ms make one second, in which about five heartbeats are due. Asking for
    // two below leaves room for a busy machine.
    const auto until = std::chrono::steady_clock::now() + 5 * ShortHeartbeatApi::kPeriod;
    while (std::chrono::steady_clock::now() < until) {
        // The wait is far longer than a period, so running out of it means that the stream ended
        // or went silent, not that a heartbeat was a little late.
        auto next = c.next(std::chrono::seconds(20));
        ASSERT_TRUE(next);
        // A heartbeat held up on a busy machine is covered by the server's
        // keep-alive comment, which is no event either.
        if (next->event.empty() && next->data.empty() && next->comment == "keep-alive")
            continue;
        EXPECT_EQ(next->event, "__heartbeat");
        ++heartbeats;
    }
    EXPECT_GE(heartbeats, 2);
}

// ---- compaction ----

namespace {

// A session of two exchanges and a scripted model. Compaction sums up the first exchange, keeps
// the second as it is, and stores the summary as a part of the last message, `target`.
struct Compaction : ::testing::Test {
    ChatApi api;
    test::ScriptedServer model;
    std::string sid, target, provider;
    std::vector<std::string> ids;

    void SetUp() override
    {
        auto store = api.app->providers().lock();
        auto p = store->create_provider("openai", model.url("/v1"), "sk-c");
        (void)store->add_model(p->id, "sum-model", "");
        provider = p->id;
        sid = api.new_session();
        for (auto role : {"user", "assistant", "user", "assistant"}) {
            auto m = api.app->sessions().lock()->add_message(sid, role, std::string(role) + " text", {});
            ids.push_back(m->id);
        }
        target = ids[3];
    }
    // Compaction reads a plain, unstreamed completion, so this is one JSON body in the OpenAI
    // form.
    static test::Reply answer(const std::string& text)
    {
        return test::Reply::json(
            200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump());
    }
    test::HttpResult compact(std::string body = R"({"model_id":"sum-model"})")
    {
        return api.call("POST", "/api/sessions/" + sid + "/compact", std::move(body));
    }
};

}  // namespace

TEST_F(Compaction, StoresSummaryAndUpdatesIt)
{
    auto rx = events::subscribe(api.app->events, sid);
    model.push(answer("  ## Objective\n- first  "));
    auto r = compact();
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json::parse(r.body);
    EXPECT_EQ(body["message_id"], target);
    // The spaces around the answer are trimmed before counting: "## Objective" is 12 characters,
    // the line break 1 and "- first" 7, which makes 20.
    EXPECT_EQ(body["summary_chars"], 20);
    auto req = Json::parse(model.requests()[0].body);
    std::string prompt = req["messages"][0]["content"];
    // The instructions follow straight after the first exchange. The last user message and its
    // answer are not in the prompt, matching tail_start_id, which is ids[2].
    EXPECT_TRUE(prompt.starts_with("[User]: user text\n\n[Assistant]: assistant text\n\nYou are an anchored"));
    EXPECT_EQ(model.requests()[0].header("authorization"), "Bearer sk-c");
    auto parts = api.app->sessions().lock()->get_message(sid, target)->parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]["summary"], "## Objective\n- first");
    EXPECT_EQ(parts[0]["tail_start_id"], ids[2]);
    EXPECT_EQ(parts[0]["auto"], false);
    EXPECT_EQ(parts[0]["agent"], "main");
    EXPECT_TRUE(std::string(parts[0]["id"]).starts_with("compaction-c"));
    EXPECT_EQ(types(drain(rx)), (std::vector<std::string>{"message.part", "session.compacted"}));

    model.push(answer("second"));
    // An empty body, with no model named, works as well. This time the stored summary goes into
    // the prompt between its tags, so the model updates it and does not start over.
    ASSERT_EQ(compact("{}").status, 200);
    std::string again = Json::parse(model.requests()[1].body)["messages"][0]["content"];
    EXPECT_NE(again.find("<previous-summary>\n## Objective\n- first\n</previous-summary>"), std::string::npos);
    // The new summary is added as a second part; the first one stays in the message.
    EXPECT_EQ(api.app->sessions().lock()->get_message(sid, target)->parts.size(), 2u);
}

TEST_F(Compaction, Failures)
{
    auto expect = [&](test::HttpResult r, unsigned status, const std::string& message) {
        EXPECT_EQ(r.status, status) << r.body;
        EXPECT_EQ(Json::parse(r.body), Json({{"error", message}}));
    };
    // An answer of nothing but white space counts as no answer and gets the same error as a
    // timeout.
    model.push(answer("  \n "));
    expect(compact(), 502, "Compaction timed out");
    model.push(test::Reply::json(401, R"({"error":{"message":"bad key"}})"));
    auto failed = compact();
    EXPECT_EQ(failed.status, 502);
    // Checked by its beginning, because the rest comes from the provider's own error.
    EXPECT_TRUE(Json::parse(failed.body)["error"].get<std::string>().starts_with("Compaction failed: "));
    EXPECT_TRUE(api.app->sessions().lock()->get_message(sid, target)->parts.empty());

    // The target message disappears while the model answers: not stored, so
    // not reported as done.
    auto rx = events::subscribe(api.app->events, sid);
    // Runs while compact() waits for the model. Truncating from ids[2] also removes ids[3], the
    // message meant to hold the summary. It needs the session store's lock, so this would hang if
    // compaction kept that lock during the model call.
    model.on_request([&](const test::Received&) {
        (void)api.app->sessions().lock()->truncate_messages(sid, ids[2]);
        return answer("late");
    });
    expect(compact(), 409, "Session changed during compaction");
    EXPECT_TRUE(drain(rx).empty());

    expect(api.call("POST", "/api/sessions/nope/compact"), 404, "Session not found");
    (void)api.app->sessions().lock()->update_session(sid, {{"state", "working"}});
    expect(compact(), 409, "Session is busy \u2014 wait for the run to finish");
    // A single exchange has nothing before its last user message, and everything from there on is
    // kept, so there is nothing to sum up.
    auto lone = api.new_session();
    (void)api.app->sessions().lock()->add_message(lone, "user", "q", {});
    (void)api.app->sessions().lock()->add_message(lone, "assistant", "a", {});
    expect(api.call("POST", "/api/sessions/" + lone + "/compact"), 400, "Nothing to compact yet");
}

TEST(ChatSessions, GlobalStreamTellsALaggingListenerToReload)
{
    ChatApi api;
    test::SseClient c(api.port(), "/api/events");
    ASSERT_EQ(c.next()->event, "__heartbeat");
    // The listener reads nothing while far more arrives than the socket,
    // the frames waiting to be written and the ring of 256 can hold.
    const std::string filler(4096, 'x');
    // At 4096 bytes of filler each, 6000 events come to about 24 MB.
    const int sent = 6000;
    for (int i = 0; i < sent; ++i)
        events::emit_global(api.app->events, "session.idle", Json{{"seq", i}, {"filler", filler}});
    // The last event is small and carries seq 6000, the value that ends the reading loop.
    events::emit_global(api.app->events, "session.idle", Json{{"seq", sent}});

    // Every gap in what arrives follows a reload notice, and the stream goes
    // on after it to the last event.
    int expected = 0, reloads = 0;
    // Set by a reload notice and cleared by the next numbered event, so one notice excuses one
    // gap. After seq 99, a notice followed by seq 400 passes and moves `expected` to 401; a
    // further jump needs a notice of its own.
    bool told = false;
    while (expected <= sent) {
        auto f = c.next();
        ASSERT_TRUE(f) << "stream ended after seq " << expected - 1;
        if (f->event == "session.reload") {
            EXPECT_EQ(f->data, "{}");
            told = true;
            ++reloads;
            continue;
        }
        if (f->event != "session.idle")
            continue;
        int seq = parse_json(f->data)->at("seq").get<int>();
        if (seq != expected)
            EXPECT_TRUE(told) << "events " << expected << " to " << seq - 1 << " lost without a word";
        // A lower number would mean a repeated or reordered event, which no notice excuses.
        ASSERT_GE(seq, expected);
        expected = seq + 1;
        told = false;
    }
    // Without a single notice the listener was never behind, and the loop above would have shown
    // nothing about lagging.
    EXPECT_GE(reloads, 1);
}

namespace {

// Percent-encodes every byte but letters, digits, "-", "_" and ".", so a space becomes %20 and a
// colon %3A. The loop uses unsigned char because isalnum is undefined for negative values and the
// hex form must stay at two digits.
std::string query_escape(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

TEST(ChatSessions, SessionsAndTheirMessagesReadByPages)
{
    ChatApi api;
    auto sid = api.new_session();
    std::vector<std::string> mids;
    for (int i = 0; i < 7; ++i) {
        auto m = api.app->sessions().lock()->add_message(sid, "user", fmt::format("m{}", i), {});
        ASSERT_TRUE(m);
        mids.push_back(m->id);
    }
    auto contents = [](const Json& body) {
        std::vector<std::string> out;
        for (const auto& m : body["messages"])
            out.push_back(m["content"]);
        return out;
    };
    // Without paging: the whole list, as before.
    auto whole = api.call_json("GET", "/api/sessions/" + sid);
    EXPECT_EQ(whole["messages"].size(), 7u);
    EXPECT_FALSE(whole.contains("total"));
    EXPECT_FALSE(whole.contains("next_cursor"));

    // The latest page first, then older ones down to the first message.
    auto p1 = api.call_json("GET", "/api/sessions/" + sid + "?limit=3");
    // A page is the newest part of the list but is itself ordered oldest first. Its cursor is the
    // id of its first message, and the next page ends just before that one: m4 to m6, then m1 to
    // m3, then m0 with a null cursor.
    EXPECT_EQ(contents(p1), (std::vector<std::string>{"m4", "m5", "m6"}));
    EXPECT_EQ(p1["total"], 7);
    EXPECT_EQ(p1["next_cursor"], mids[4]);
    EXPECT_EQ(p1["session"]["id"], sid);
    auto p2 = api.call_json("GET", "/api/sessions/" + sid + "?limit=3&cursor=" + mids[4]);
    EXPECT_EQ(contents(p2), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(p2["next_cursor"], mids[1]);
    auto p3 = api.call_json("GET", "/api/sessions/" + sid + "?limit=3&cursor=" + mids[1]);
    EXPECT_EQ(contents(p3), (std::vector<std::string>{"m0"}));
    EXPECT_TRUE(p3["next_cursor"].is_null());
    // A cursor alone takes the default page size.
    EXPECT_EQ(contents(api.call_json("GET", "/api/sessions/" + sid + "?cursor=" + mids[2])),
              (std::vector<std::string>{"m0", "m1"}));

    // Zero, text, a negative number, an empty value, an unknown cursor and a number beyond 32 bits
    // are all refused; none of them falls back to a default.
    for (const char* bad :
         {"?limit=0", "?limit=x", "?limit=-2", "?limit=", "?limit=3&cursor=nope", "?limit=99999999999"}) {
        auto r = api.call("GET", "/api/sessions/" + sid + bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
    // A cursor of the session list has a space in it, so one without is refused. That space is
    // also why the cursor is escaped before it goes into an address below.
    EXPECT_EQ(api.call("GET", "/api/sessions?limit=2&cursor=nospace").status, 400);

    // The list: pages in the order of the whole list, and a session that
    // changes between two pages neither repeats nor hides the others.
    for (int i = 0; i < 6; ++i)
        api.new_session();
    std::vector<std::string> order;
    for (const auto& s : api.call_json("GET", "/api/sessions"))
        order.push_back(s["id"]);
    ASSERT_EQ(order.size(), 7u);
    auto first = api.call_json("GET", "/api/sessions?limit=3");
    EXPECT_EQ(first["total"], 7);
    std::vector<std::string> paged;
    for (const auto& s : first["sessions"])
        paged.push_back(s["id"]);
    // This session was on the page already read. Changing it now must not bring it up a second
    // time or shift the others, since later pages go on from the cursor and not from a count.
    ASSERT_TRUE(api.app->sessions().lock()->update_session(order[0], {{"title", Json("moved")}}));
    std::string cursor = first["next_cursor"];
    while (!cursor.empty()) {
        auto page = api.call_json("GET", "/api/sessions?limit=3&cursor=" + query_escape(cursor));
        for (const auto& s : page["sessions"])
            paged.push_back(s["id"]);
        // A null cursor marks the last page; it becomes the empty string that ends the loop.
        cursor = page["next_cursor"].is_null() ? "" : page["next_cursor"].get<std::string>();
    }
    EXPECT_EQ(paged, order);
}

namespace {

// GET `target` on a connection of its own, through a receive buffer of
// `receive_buffer` bytes (0: the system's); `meanwhile` runs once the
// answer's head is in, before the body is read. The body, or the read's
// failure.
struct Read {
    boost::system::error_code failed;
    unsigned status = 0;
    bool chunked = false;
    // The Content-Length header as text, empty when the answer has none.
    std::string length;
    std::string body;
};

// The head and the body are read in two steps with the same buffer and parser, because the first
// read may already have taken some of the body. If the head itself fails, `meanwhile` is not run;
// if the body fails, the fields still show what had arrived.
Read read_over_socket(unsigned short port, const std::string& target, unsigned version, int receive_buffer,
                      const std::function<void()>& meanwhile = {})
{
    namespace bhttp = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.open(boost::asio::ip::tcp::v4());
    // Set before connecting, because TCP settles its window scaling while the connection is made.
    if (receive_buffer)
        sock.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    test::set_socket_timeout(sock.native_handle(), std::chrono::seconds(60));
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, version};
    req.set(bhttp::field::host, "127.0.0.1");
    if (auto token = test::api_token_of(port))
        req.set(bhttp::field::authorization, "Bearer " + *token);
    bhttp::write(sock, req);
    boost::beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast stops a response at 8 MB unless told otherwise, and the session read below is larger
    // than that.
    parser.body_limit(boost::none);
    Read out;
    bhttp::read_header(sock, buf, parser, out.failed);
    if (out.failed)
        return out;
    if (meanwhile)
        meanwhile();
    bhttp::read(sock, buf, parser, out.failed);
    const auto& res = parser.get();
    out.status = res.result_int();
    out.chunked = res.chunked();
    out.length = std::string(res[bhttp::field::content_length]);
    out.body = res.body();
    return out;
}

}  // namespace

// A long session's whole read over a real socket is, byte for byte, its
// session, every message, its todos and the tabs as their own JSON: at
// once, to a slow reader and to an HTTP/1.0 client (which gets the length
// first). Messages added while a slow reader is midway join the list's end;
// a rollback of messages already sent breaks the answer off rather than
// ending it as a whole list that was never the session's.
TEST(ChatSessions, ALongSessionReadWholeIsItsMessagesByteForByte)
{
    ChatApi api;
    auto sid = api.new_session();
    // Larger than a socket's largest send buffer, so that a slow reader
    // holds the answer midway; text that needs escaping in every message.
    const std::string filler(8000, 'x');
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
        auto m = api.app->sessions().lock()->add_message(sid, i % 2 ? "assistant" : "user",
                                                         fmt::format("m{} \"q\" \\ é\n\t{}", i, filler), {});
        ASSERT_TRUE(m);
        ids.push_back(m->id);
    }
    ASSERT_TRUE(api.app->sessions().lock()->update_todos(sid, {}));
    // Called on the spot, so the store's lock is held for the whole of one consistent picture and
    // released before the first request. The keys are added in the order the endpoint writes them,
    // because the comparison is of bytes.
    auto expected = [&] {
        auto store = api.app->sessions().lock();
        Json whole = Json::object();
        whole["session"] = store->get_session(sid)->to_json();
        Json messages = Json::array();
        store->with_messages(sid, [&](const std::vector<models::Message>& list) {
            for (const auto& m : list)
                messages.push_back(m.to_json());
        });
        whole["messages"] = std::move(messages);
        Json todos = Json::array();
        for (const auto& t : store->get_todos(sid))
            todos.push_back(t.to_json());
        whole["todos"] = std::move(todos);
        const auto tabs = api.app->app_tabs_snapshot();
        Json tab_list = Json::array();
        for (const auto& t : tabs.tabs)
            tab_list.push_back(t.to_json());
        whole["tabs"] = std::move(tab_list);
        whole["active_tab"] = tabs.active ? Json(*tabs.active) : Json(nullptr);
        return to_compact_json(whole);
    }();
    ASSERT_GT(expected.size(), 9u << 20);

    const std::string target = "/api/sessions/" + sid;
    struct Case {
        const char* what;
        unsigned version;
        int receive_buffer;
    };
    // Versions 11 and 10 are HTTP/1.1 and 1.0. The 4096-byte buffer, with the pause before the
    // body is read, makes the server wait for room partway through its answer.
    for (const Case& c : {Case{"at once", 11, 0}, Case{"a slow reader", 11, 4096}, Case{"HTTP/1.0", 10, 4096}}) {
        SCOPED_TRACE(c.what);
        auto got = read_over_socket(api.port(), target, c.version, c.receive_buffer, [&] {
            if (c.receive_buffer)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        ASSERT_FALSE(got.failed) << got.failed.message();
        EXPECT_EQ(got.status, 200);
        // HTTP/1.0 has no chunked coding, so the length must be known before the body is sent.
        if (c.version == 10)
            EXPECT_EQ(got.length, std::to_string(expected.size()));
        // A fatal check, because std::mismatch below walks the received body over the full
        // expected length. The bodies are then compared with EXPECT_TRUE, which keeps megabytes of
        // text out of a failure message.
        ASSERT_EQ(got.body.size(), expected.size());
        EXPECT_TRUE(got.body == expected)
            << "the body differs from byte "
            << std::mismatch(expected.begin(), expected.end(), got.body.begin()).first - expected.begin();
    }

    {
        SCOPED_TRACE("messages added midway");
        auto got = read_over_socket(api.port(), target, 11, 4096, [&] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(api.app->sessions().lock()->add_message(sid, "user", fmt::format("late {}", i), {}));
        });
        ASSERT_FALSE(got.failed) << got.failed.message();
        auto body = Json::parse(got.body, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << "not JSON";
        const auto& messages = body["messages"];
        // How many late messages get in depends on how far the server had come, so anything from
        // none to 20 is right. Those that did must be the earliest ones in order: with 1205
        // messages, places 1200 to 1204 hold "late 0" to "late 4".
        ASSERT_GE(messages.size(), ids.size());
        ASSERT_LE(messages.size(), ids.size() + 20);
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(messages[i]["id"], ids[i]) << i;
        for (size_t i = ids.size(); i < messages.size(); ++i)
            EXPECT_EQ(messages[i]["content"], fmt::format("late {}", i - ids.size()));
    }

    {
        SCOPED_TRACE("rolled back midway");
        // Rolling back to the first message removes the whole list while part of it is already
        // sent. The reader must see a failed read; a proper end would pass a cut list off as
        // complete.
        auto got = read_over_socket(api.port(), target, 11, 4096, [&] {
            auto r = api.call("POST", target + "/rollback", Json{{"message_id", ids[0]}}.dump());
            EXPECT_EQ(r.status, 200);
        });
        EXPECT_TRUE(got.failed) << "an answer of messages rolled back meanwhile read as a whole list";
        // A new request after the rollback gives the true, empty list.
        EXPECT_EQ(api.call_json("GET", target)["messages"].size(), 0u);
    }
}

// What the listener answers from a start of the session folder before the
// state is built is what the state's routes answer once it is: the whole
// list and its first page (also of a workspace) and a session's latest page,
// byte for byte; any other request is left to the state.
TEST(SessionPagesAtAStart, TheEarlyAnswersAreTheStatesOwn)
{
    ChatApi api;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(api.new_session());
    ASSERT_TRUE(api.app->sessions().lock()->update_session(ids[1], {{"workspace_id", Json("ws")}}));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(api.app->sessions().lock()->add_message(ids[2], "user", fmt::format("m{}", i), {}));
    // The start reads the folder and not the store's memory, so pending changes have to be on disk
    // first.
    api.app->sessions().lock()->write_back();

    stores::SessionStart start(api.dir.path / "activity" / "sessions", stores::SessionStart::HoldLoad{});
    // Builds the request by hand, with the target split at "?", and offers it to the list first
    // and then to the single session. An empty result means that neither took it.
    auto early = [&](const std::string& target) {
        Request req;
        req.method = Method::Get;
        req.method_text = "GET";
        req.target = target;
        auto q = target.find('?');
        req.path = target.substr(0, q);
        req.query = q == std::string::npos ? "" : target.substr(q + 1);
        auto answer = sessions::early_list_page(start, req);
        return answer ? answer : sessions::early_latest_page(start, api.dir.path, req);
    };
    // Among these are a limit above the number of sessions, both names of the workspace filter,
    // and ids[0], which has no messages and so checks an empty page.
    const std::vector<std::string> answered = {"/api/sessions",
                                               "/api/sessions?workspace_id=ws",
                                               "/api/sessions?project_id=ws",
                                               "/api/sessions?limit=2",
                                               "/api/sessions?limit=50",
                                               "/api/sessions?workspace_id=ws&limit=2",
                                               "/api/sessions/" + ids[2] + "?limit=3",
                                               "/api/sessions/" + ids[0] + "?limit=3"};
    for (const auto& target : answered) {
        SCOPED_TRACE(target);
        auto answer = early(target);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, api.call("GET", target).body);
    }
    // Left alone are a limit the state itself would refuse, a session read without a limit, an
    // unknown session, an event stream and another endpoint altogether.
    const std::vector<std::string> left = {"/api/sessions?limit=0", "/api/sessions/" + ids[2],
                                           "/api/sessions/nosuch?limit=3",
                                           "/api/sessions/" + ids[2] + "/events?limit=3", "/api/workflows?limit=2"};
    for (const auto& target : left)
        EXPECT_FALSE(early(target)) << target;
}

// The requests a starting manager answers before its services have started:
// the list (whole or its first page) and a session's latest page, nothing
// else.
TEST(SessionPagesAtAStart, OnlyTheFirstPagesPassTheStartGate)
{
    // Path, query and whether the request is answered early. A cursor asks for a later page and a
    // session without a limit for all its messages, so both wait; the near misses in the path
    // check that it is not matched by its beginning alone.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/api/sessions", "limit=50", true},
        {"/api/sessions", "workspace_id=w&limit=50", true},
        {"/api/sessions/abc123", "limit=100", true},
        {"/api/sessions", "", true},
        {"/api/sessions", "workspace_id=w", true},
        {"/api/sessions", "limit=50&cursor=x", false},
        {"/api/sessions/abc123", "", false},
        {"/api/sessions/abc123", "cursor=m1&limit=3", false},
        {"/api/sessions/abc123/events", "limit=1", false},
        {"/api/sessions/", "limit=1", false},
        {"/api/sessionsx", "limit=1", false},
        {"/api/workflows", "limit=1", false},
    };
    for (const auto& [path, query, early] : cases)
        EXPECT_EQ(api::sessions::answered_early(path, query), early) << path << "?" << query;
}

// The whole list of a folder past the early read (an index of more sessions
// than the read takes), asked right after a start: the head the early read
// holds goes out before the load, the rest once the folder is loaded, and
// the answer is then the loaded list byte for byte, or it breaks off (a
// failed read) when the loaded list does not begin with what was sent.
TEST(SessionPagesAtAStart, TheWholeListPastTheEarlyReadIsStreamedAsTheLoadedList)
{
    namespace fs = std::filesystem;
    using test::read_json;
    using test::write_file;
    test::TempDir tmp;
    constexpr int kSessions = 520;  // past the 500 the early read takes from the index
    std::vector<std::string> ids;
    // Fills a folder through a store that is gone again on return, leaving just the files and the
    // index. ids run from oldest to newest, and each fourth session, 130 of the 520, belongs to
    // "ws".
    auto make = [&](const fs::path& dir) {
        ids.clear();
        stores::SessionStore store(dir);
        for (int i = 0; i < kSessions; ++i) {
            auto s = store.create_session(fmt::format("s{}", i), i % 4 == 0 ? "ws" : "", "");
            ASSERT_TRUE(s);
            ids.push_back(s->id);
        }
        store.write_back();
    };
    // A session file the index does not describe, as old or as new as given.
    auto put_in = [&](const fs::path& dir, const std::string& id, const std::string& updated_at) {
        Json doc = read_json(dir / (ids[3] + ".json"));
        doc["session"]["id"] = id;
        doc["session"]["updated_at"] = updated_at;
        write_file(dir / (id + ".json"), to_pretty_json(doc));
    };
    // The date in 2099 makes the edited session the newest, so it moves to the front of the loaded
    // list. The two ids edited below, 518 and 2, are both outside "ws".
    auto edit = [&](const fs::path& dir, const std::string& id) {
        fs::path p = dir / (id + ".json");
        Json doc = read_json(p);
        doc["session"]["title"] = "edited by hand";
        doc["session"]["updated_at"] = "2099-01-01T00:00:00.000Z";
        write_file(p, to_pretty_json(doc));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;  // before the start
        std::function<void(const fs::path&)> during;  // after its early read, before its load
        bool whole;                                   // the whole list's answer is finished
                                                      // (the workspace's is unless dropped: no case changes it)
        bool load = true;                             // false: the start is dropped unloaded
    };
    // The early read takes the newest 500, ids[20] to ids[519]. An older extra file lands after
    // what was sent, so the answer can be finished. A newer file, or an edit that lifts a session
    // to the front, changes the beginning that has already gone out, so the answer must break off,
    // wherever the edited session stood before.
    const Case cases[] = {
        {"the index as the store wrote it", [](const fs::path&) {}, [](const fs::path&) {}, true},
        {"a file the index does not describe, older than every other",
         [&](const fs::path& d) { put_in(d, "putin0000old", "2001-01-01T00:00:00.000Z"); }, [](const fs::path&) {},
         true},
        {"a file the index does not describe, newer than every other",
         [&](const fs::path& d) { put_in(d, "putin0000new", "2098-01-01T00:00:00.000Z"); }, [](const fs::path&) {},
         false},
        {"a session of the head edited during the read", [](const fs::path&) {},
         [&](const fs::path& d) { edit(d, ids[kSessions - 2]); }, false},
        {"a session past the head edited during the read", [](const fs::path&) {},
         [&](const fs::path& d) { edit(d, ids[2]); }, false},
        {"the start dropped before its load", [](const fs::path&) {}, [](const fs::path&) {}, false, false},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tmp.path() / fmt::format("sessions-{}", ++made);
        // An ASSERT inside the lambda leaves just the lambda, so its failure has to be passed on
        // here.
        ASSERT_NO_FATAL_FAILURE(make(dir));
        c.before(dir);
        std::promise<void> release;
        // Shared, because a shared future can be copied along with the callable that captures it,
        // which a plain future cannot.
        auto go = release.get_future().share();
        // The given function waits for `release`, which holds the load back until both answers
        // have been taken. In the dropped case the load is held for good.
        auto start = c.load ? std::make_shared<stores::SessionStart>(dir, [go] { go.wait(); })
                            : std::make_shared<stores::SessionStart>(dir, stores::SessionStart::HoldLoad{});
        (void)start->first_page("", 1);  // the early read is done
        // The early read is over and the load has not begun, so this change is seen by the load
        // alone.
        c.during(dir);
        std::map<std::string, Response> answers;
        for (const std::string target : {"/api/sessions", "/api/sessions?workspace_id=ws"}) {
            Request req;
            req.method = Method::Get;
            req.method_text = "GET";
            req.target = target;
            req.path = target.substr(0, target.find('?'));
            req.query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
            auto answer = sessions::early_list_page(*start, req);
            ASSERT_TRUE(answer) << target;
            // body_parts shows that the answer is still open: `body` has the head, and the rest is
            // to follow.
            ASSERT_TRUE(answer->body_parts) << target;
            answers[target] = std::move(*answer);
        }
        // What went out before the load: the head's first sessions.
        EXPECT_GE(std::count(answers["/api/sessions"].body.begin(), answers["/api/sessions"].body.end(), '{'), 500);
        // From here the load may run and fill in what the two answers still lack.
        release.set_value();
        if (!c.load)
            start.reset();  // dropped: the streamed lists are let go unfilled
        std::map<std::string, bool> finished;
        boost::asio::io_context io;
        for (auto& [target, answer] : answers)
            boost::asio::co_spawn(io, gather_parts(answer),
                                  [&finished, t = target](std::exception_ptr e, bool ok) { finished[t] = !e && ok; });
        // Returns once both gathering coroutines have ended, so `finished` then has an entry for
        // each target. It is true only when there was no exception and the parts came to their
        // proper end.
        io.run();
        // The start must be done with the folder before a new store opens it; after a drop there
        // is nothing to wait for.
        if (start)
            start->wait();
        stores::SessionStore store(dir);
        for (auto& [target, answer] : answers) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(finished.contains(target));
            // The workspace's answer is finished whenever the load took place, while the whole
            // list follows the case's own flag.
            EXPECT_EQ(finished[target], target.ends_with("ws") ? c.load : c.whole);
            if (!finished[target])
                continue;
            // The reference is a store loaded afresh from the same folder, with the same sessions
            // left out as in the list endpoint, so the streamed bytes are held against a plain
            // load.
            Json loaded = Json::array();
            for (const auto& s : store.list_sessions(target.ends_with("ws") ? "ws" : ""))
                if (stores::SessionStore::listed(s))
                    loaded.push_back(s.to_json());
            EXPECT_EQ(answer.body, to_compact_json(loaded));
        }
    }
}
