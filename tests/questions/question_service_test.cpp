// The question service against a real application state: stored parts,
// events, and how replies, dismissals, time-outs and gone askers meet.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::questions;
using namespace std::chrono_literals;

namespace {

// The tests drive the io context by hand: an ask moves forward inside start and finish, and stands
// still in between. Most tests work on one session with one assistant message whose first part is
// plain text, so the first question lands at index 1.
class QuestionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto s = app->sessions().lock()->create_session("Chat", "ws1", "/w");
        ASSERT_TRUE(s);
        sid = s->id;
        mid = new_message(sid, {Json{{"type", "text"}, {"id", "t1"}, {"text", "Let me ask."}}});
        // Comes last because the subscription needs the session's id.
        events = events::subscribe(app->events, sid);
    }

    // Uses EXPECT since a gtest ASSERT can't stand in a function that returns a value; a failed
    // store call therefore yields an empty id.
    std::string new_message(const std::string& session, std::vector<Json> parts = {})
    {
        auto m = app->sessions().lock()->add_message(session, "assistant", "", std::move(parts));
        EXPECT_TRUE(m);
        return m ? m->id : std::string();
    }

    // Starts an ask and runs it until it waits; returns its request id.
    std::string start(QuestionService& svc, std::future<AskResult>& out, std::string kind = "ask",
                      std::vector<std::string> options = {"Yes", "No"}, std::string session = "",
                      std::string message = "")
    {
        // Empty means the fixture's own session and message; default arguments can't name
        // non-static members.
        if (session.empty())
            session = sid;
        if (message.empty())
            message = mid;
        out = asio::co_spawn(io, svc.ask(session, "Proceed?", std::move(options), message, std::move(kind), *app),
                             asio::use_future);
        // A context that ran out of work stays stopped, and poll would then return without running
        // anything. The restart lets start be called again after an earlier start or finish.
        io.restart();
        // Runs what is ready and returns without waiting, which leaves the ask suspended until a
        // reply, a dismissal or its timer.
        io.poll();
        std::string request_id;
        // This empties the queue, including the part event that precedes question.asked, so a
        // later drain shows just what happened after the start.
        for (auto& e : drain())
            if (e.type == "question.asked")
                request_id = e.data["request_id"].get<std::string>();
        return request_id;
    }

    AskResult finish(std::future<AskResult>& f)
    {
        // Needed for the same reason as in start: the context may have stopped since it last ran.
        io.restart();
        auto deadline = std::chrono::steady_clock::now() + 2s;
        // Short slices let the loop look at the future and the two-second deadline again, and
        // still give a pending time-out the chance to fire.
        while (f.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(10ms);
        EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
        return f.get();
    }

    // Takes what is queued now and never waits for more.
    std::vector<events::Event> drain()
    {
        std::vector<events::Event> out;
        while (auto e = events.try_next())
            out.push_back(*e);
        return out;
    }

    std::vector<std::string> types(const std::vector<events::Event>& es)
    {
        std::vector<std::string> out;
        for (const auto& e : es)
            out.push_back(e.type);
        return out;
    }

    // Looks in the fixture's own session, by default at its first message; a failed lookup gives
    // an empty list.
    std::vector<Json> parts(const std::string& message = "")
    {
        auto m = app->sessions().lock()->get_message(sid, message.empty() ? mid : message);
        return m ? m->parts : std::vector<Json>{};
    }

    test::TempDir tmp;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(tmp.path());
    // Declared after the application, so it is destroyed first: a suspended ask holds a reference
    // to the application and must go before it.
    asio::io_context io;
    std::string sid, mid;
    events::Receiver events;
};

}  // namespace

TEST_F(QuestionsTest, AskStoresTheWaitingPartAndAReplyClosesIt)
{
    QuestionService svc;
    std::future<AskResult> f;
    std::string rid = start(svc, f);
    ASSERT_EQ(rid.size(), 12u);

    auto stored = parts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], "t1");
    EXPECT_EQ(stored[1].dump(),
              Json::parse(R"({"type":"question","id":"question-)" + rid + R"(","question":"Proceed?",
                  "options":["Yes","No"],"answer":"","state":"waiting","kind":"ask","agent":"main","tool":"ask_user"})")
                  .dump());

    // Not for another session, and not for an id never issued.
    EXPECT_FALSE(svc.reply(*app, "other-session", rid, {"Yes"}));
    // As long as a real id, so it is refused for being unknown and not for its length.
    EXPECT_FALSE(svc.reply(*app, sid, "000000000000", {"Yes"}));
    EXPECT_EQ(svc.pending_count(), 1u);

    // "later" was never offered, yet an ask takes it: free answers are allowed for this kind. The
    // stored part joins them as "Yes, later".
    EXPECT_TRUE(svc.reply(*app, sid, rid, {"Yes", "later"}));
    AskResult r = finish(f);
    ASSERT_TRUE(r.outcome);
    EXPECT_EQ(*r.outcome, (Answers{"Yes", "later"}));
    EXPECT_EQ(r.part_id, "question-" + rid);
    EXPECT_FALSE(approves(r.outcome));

    stored = parts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], "t1");
    // Closing rewrites the part in its place under the same id: the options disappear, and the
    // state goes from waiting to answered.
    EXPECT_EQ(stored[1].dump(), Json::parse(R"({"type":"question","id":"question-)" + rid + R"(","question":"Proceed?",
                  "answer":"Yes, later","state":"answered","kind":"ask","agent":"main","tool":"ask_user"})")
                                    .dump());
    auto es = drain();
    // The part is updated before the reply is announced, and the check of es[1] below relies on
    // that order.
    EXPECT_EQ(types(es), (std::vector<std::string>{"message.part", "question.replied"}));
    EXPECT_EQ(es[1].data.dump(),
              Json::parse(R"({"request_id":")" + rid + R"(","session_id":")" + sid + R"(","answers":["Yes","later"]})")
                  .dump());
    // A question is closed once.
    EXPECT_FALSE(svc.reply(*app, sid, rid, {"No"}));
    EXPECT_FALSE(svc.reject(*app, sid, rid));
}

TEST_F(QuestionsTest, AskedEventAndEmptyLists)
{
    QuestionService svc;
    // Started by hand because start would swallow the question.asked event that is compared here.
    // The context is new, so it needs no restart.
    auto fut = asio::co_spawn(io, svc.ask(sid, "Name?", {}, mid, "ask", *app), asio::use_future);
    io.poll();
    auto es = drain();
    ASSERT_EQ(types(es), (std::vector<std::string>{"message.part", "question.asked"}));
    std::string rid = es[1].data["request_id"];
    EXPECT_EQ(es[1].data.dump(), Json::parse(R"({"request_id":")" + rid + R"(","session_id":")" + sid +
                                             R"(","question":"Name?","options":[],"message_id":")" + mid +
                                             R"(","kind":"ask"})")
                                     .dump());
    EXPECT_EQ(parts()[1]["options"], Json::array());

    // An empty reply still counts as an answer: the outcome holds an empty list, whereas a
    // dismissal has no outcome at all.
    EXPECT_TRUE(svc.reply(*app, sid, rid, {}));
    AskResult r = finish(fut);
    ASSERT_TRUE(r.outcome);
    EXPECT_TRUE(r.outcome->empty());
    EXPECT_EQ(parts()[1]["answer"], "");
    EXPECT_EQ(types(drain()), (std::vector<std::string>{"message.part", "question.replied"}));
}

TEST_F(QuestionsTest, ApprovalsNeedExactlyOneOfferedAnswer)
{
    QuestionService svc;
    std::future<AskResult> f;
    std::string rid = start(svc, f, "guard", {"Allow", "Deny"});
    // The tool name follows the kind: "ask" is stored as ask_user, "guard" as guard.
    EXPECT_EQ(parts()[1]["tool"], "guard");
    // Two answers, wrong case, none, and the right one twice. Each is refused and leaves the
    // question open, so the proper reply further down still finds it.
    for (Answers bad : {Answers{"Deny", "Allow"}, Answers{"allow"}, Answers{}, Answers{"Allow", "Allow"}})
        EXPECT_FALSE(svc.reply(*app, sid, rid, bad));
    EXPECT_EQ(svc.pending_count(), 1u);
    EXPECT_TRUE(svc.reply(*app, sid, rid, {"Allow"}));
    AskResult r = finish(f);
    EXPECT_TRUE(approves(r.outcome));
    // The check stands on its own too: a list that merely begins with "Allow" does not approve.
    EXPECT_FALSE(approves(Outcome(Answers{"Allow", "Deny"})));
    EXPECT_FALSE(approves(dismissed()));
}

TEST_F(QuestionsTest, DismissalsAndTimeOuts)
{
    // A dismissal.
    {
        QuestionService svc;
        std::future<AskResult> f;
        std::string rid = start(svc, f);
        // A dismissal from another session is refused and leaves the question open for the right
        // one.
        EXPECT_FALSE(svc.reject(*app, "other-session", rid));
        EXPECT_TRUE(svc.reject(*app, sid, rid));
        EXPECT_FALSE(finish(f).outcome);
        EXPECT_EQ(parts()[1]["answer"], "Dismissed");
        EXPECT_EQ(parts()[1]["state"], "answered");
        EXPECT_FALSE(parts()[1].contains("options"));
        EXPECT_EQ(types(drain()), (std::vector<std::string>{"message.part", "question.rejected"}));
    }
    // A question nobody answers in time closes as dismissed; late answers find nothing.
    {
        // The short limit runs out while finish drives the context, well inside its two-second
        // deadline.
        QuestionService svc(50ms);
        std::future<AskResult> f;
        // A message of its own, so the question is part 0 and not behind the one dismissed above.
        std::string msg = new_message(sid);
        std::string rid = start(svc, f, "ask", {"Yes"}, sid, msg);
        AskResult r = finish(f);
        EXPECT_FALSE(r.outcome);
        EXPECT_EQ(svc.pending_count(), 0u);
        EXPECT_FALSE(svc.reply(*app, sid, rid, {"Yes"}));
        EXPECT_FALSE(svc.reject(*app, sid, rid));
        EXPECT_EQ(parts(msg)[0]["state"], "answered");
        EXPECT_EQ(parts(msg)[0]["answer"], "Dismissed");
        // Unlike a dismissal by the user, a time-out updates the part but sends no
        // question.rejected.
        EXPECT_EQ(types(drain()), (std::vector<std::string>{"message.part"}));
    }
}

TEST_F(QuestionsTest, RejectAllClosesOnlyThatSession)
{
    auto other = app->sessions().lock()->create_session("Other", "ws1", "/w");
    ASSERT_TRUE(other);
    std::string other_msg = new_message(other->id);
    QuestionService svc;
    std::future<AskResult> a, b, c;
    std::string ra = start(svc, a);
    std::string rb = start(svc, b, "guard", {"Allow", "Deny"});
    start(svc, c, "ask", {"x"}, other->id, other_msg);
    EXPECT_EQ(svc.pending_count(), 3u);

    // A session without questions is no error: nothing closes and no event is sent.
    svc.reject_all_for_session("no-such-session", *app);
    EXPECT_TRUE(drain().empty());
    svc.reject_all_for_session(sid, *app);
    EXPECT_EQ(svc.pending_count(), 1u);
    EXPECT_FALSE(finish(a).outcome);
    EXPECT_FALSE(finish(b).outcome);
    // One part update for each of the two questions and no question.rejected, as with a time-out.
    EXPECT_EQ(types(drain()), (std::vector<std::string>{"message.part", "message.part"}));
    auto stored = parts();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1]["id"], "question-" + ra);
    EXPECT_EQ(stored[2]["id"], "question-" + rb);
    for (size_t i : {1u, 2u})
        EXPECT_EQ(stored[i]["answer"], "Dismissed");
    // The other session's ask is still suspended, even though finish ran the shared context twice.
    EXPECT_EQ(c.wait_for(0s), std::future_status::timeout);
}

TEST_F(QuestionsTest, AGoneAskerLeavesNoWaitingPart)
{
    QuestionService svc;
    std::string rid;
    {
        // A separate context, so that leaving the block destroys the suspended ask without it ever
        // being resumed. That destruction alone has to close the question.
        asio::io_context own;
        auto f = asio::co_spawn(own, svc.ask(sid, "Still there?", {"Yes"}, mid, "ask", *app), asio::use_future);
        own.poll();
        for (auto& e : drain())
            if (e.type == "question.asked")
                rid = e.data["request_id"].get<std::string>();
    }  // the asking task is dropped with its runtime
    ASSERT_FALSE(rid.empty());
    // The request is no longer registered, so a late reply finds nothing to answer.
    EXPECT_FALSE(svc.reply(*app, sid, rid, {"Yes"}));
    EXPECT_EQ(parts()[1]["answer"], "Dismissed");
    EXPECT_EQ(types(drain()), (std::vector<std::string>{"message.part"}));
}

TEST_F(QuestionsTest, ConcurrentClosingsOfOneMessageKeepEachOther)
{
    QuestionService svc;
    constexpr int n = 6;
    std::vector<std::future<AskResult>> fs(n);
    std::vector<std::string> ids;
    // Started one after another, so the parts lie in the order of the ids: ids[i] belongs to part
    // i + 1, behind the text part.
    for (auto& f : fs)
        ids.push_back(start(svc, f));
    std::vector<std::thread> threads;
    // Odd indexes are answered and even ones dismissed, three of each, all on the same message.
    // Nobody runs the context meanwhile, so the closings are done by the calling threads.
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            if (i % 2)
                EXPECT_TRUE(svc.reply(*app, sid, ids[i], {"Yes"}));
            else
                EXPECT_TRUE(svc.reject(*app, sid, ids[i]));
        });
    for (auto& t : threads)
        t.join();
    for (auto& f : fs)
        finish(f);
    auto stored = parts();
    // Six questions and the text part make seven. If two closings overwrote each other's copy of
    // the parts, one question would still read as waiting with an empty answer.
    ASSERT_EQ(stored.size(), n + 1u);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(stored[i + 1]["id"], "question-" + ids[i]);
        EXPECT_EQ(stored[i + 1]["answer"], i % 2 ? "Yes" : "Dismissed");
    }
    // And the file holds the same.
    stores::SessionStore reread(tmp.path() / "activity" / "sessions");
    EXPECT_EQ(reread.get_message(sid, mid)->parts, stored);
}

TEST_F(QuestionsTest, BlockingAskFromAWorkerThread)
{
    QuestionService svc;
    // Without the guard, run could return for lack of work before the worker has handed over its
    // ask.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::promise<AskResult> done;
    // The worker blocks until the question is closed, so another thread must run the context for
    // the ask to make progress.
    std::thread worker([&] {
        done.set_value(svc.ask_blocking(io.get_executor(), sid, "Go?", {"Allow", "Deny"}, mid, "guard", *app));
    });
    std::string rid;
    // The question is raised on another thread, so the event is polled for, up to 200 times 5 ms,
    // about one second.
    for (int i = 0; i < 200 && rid.empty(); ++i) {
        for (auto& e : drain())
            if (e.type == "question.asked")
                rid = e.data["request_id"].get<std::string>();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(svc.reply(*app, sid, rid, {"Deny"}));
    worker.join();
    // "Deny" is a single offered answer, so the reply is accepted, but it does not approve: being
    // accepted and approving are separate checks.
    EXPECT_FALSE(approves(done.get_future().get().outcome));
    // Released after the worker is done; the context then runs out of work, run returns and the
    // runner can be joined.
    work.reset();
    runner.join();
}
