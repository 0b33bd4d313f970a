// act.agent and act.task through the real staff turn against the scripted
// provider: the session key, the fallback to the standing task, the
// transcripts in the run record, and the errors that end the run.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using staff::testing::final_answer;
using staff::testing::step_reply;

// Both staff nodes name the same member, so what tells their sessions apart is the node. Each run
// takes two scripted answers, one per staff node.
TEST(StaffNodes, TurnsKeepTheirSessionAndFillTheTranscripts)
{
    NodesWorld w;
    // The standing task is bound to w.ws, the workspace the workflow runs in; the "again" node
    // depends on it.
    w.member("ada", [&](auto& r) { r.assignments = {staff::StaffAssignment{w.ws, "Standing task"}}; });
    // ${topic} is filled from the variables passed to each run. ${missing} names no variable, so
    // the task of "again" renders to nothing and the fallback is taken.
    auto wf = chain("wf1", {make_node("s", "start.on_demand"),
                            make_node("ask", "act.agent", {{"staff", "ada"}, {"task", "Summarise ${topic}"}}),
                            make_node("again", "act.task", {{"staff", "ada"}, {"task", "${missing}"}})});
    // Replies are consumed in call order, so they are queued in node order: the first goes to
    // "ask", the second to "again".
    w.model.step(final_answer("Summary one"));
    w.model.step(final_answer("Standing done"));
    auto run = w.run(wf, {{"topic", "sales"}});
    ASSERT_EQ(run.status, models::RunStatus::Success) << run.error.value_or("");
    EXPECT_EQ(run.context["ask.result"], "Summary one");
    EXPECT_EQ(run.context["again.result"], "Standing done");
    // The plain "result" key holds what the last node produced, while "ask.result" keeps the
    // earlier answer.
    EXPECT_EQ(run.context["result"], "Standing done");

    // The task templated to nothing, so the member got its standing task.
    const Json& again = run.transcripts["again"];
    // A first turn leaves two messages, the task and the answer. The size is asserted because the
    // elements are indexed next.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["content"], "Standing task");
    const Json& ask = run.transcripts["ask"];
    ASSERT_EQ(ask.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ask[0].items())
        keys.push_back(key);
    // Comparing a vector fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"role", "agent", "content", "parts", "created_at"}));
    EXPECT_EQ(ask[0]["role"], "user");
    EXPECT_EQ(ask[0]["content"], "Summarise sales");
    EXPECT_EQ(ask[1]["content"], "Summary one");

    // Both sessions are marked as workflow sessions; a second run of the
    // node speaks to the same session, whose whole history it copies.
    size_t workflow_sessions = 0;
    // The comparison adds 0 or 1 per session, so other kinds are listed without being counted.
    for (const auto& s : w.app->sessions().lock()->list_sessions(""))
        workflow_sessions += s.kind == "workflow";
    EXPECT_EQ(workflow_sessions, 2u);
    w.model.step(final_answer("Summary two"));
    w.model.step(final_answer("Standing again"));
    auto second = w.run(wf, {{"topic", "costs"}});
    ASSERT_EQ(second.status, models::RunStatus::Success) << second.error.value_or("");
    // Two messages from the first run plus two from this one make four, so index 2 is the second
    // run's task.
    EXPECT_EQ(second.transcripts["ask"].size(), 4u);
    EXPECT_EQ(second.transcripts["ask"][2]["content"], "Summarise costs");
}

TEST(StaffNodes, ErrorsEndTheRunAndRecordNothing)
{
    NodesWorld w;
    w.member("ada");
    struct Row {
        const char* what;
        Json extra;
        std::string error;
    };
    // The blanks around " ghost " are gone from the expected message: the workspace name is
    // trimmed before it is looked up and reported.
    const Row rows[] = {
        {"unknown staff", {{"staff", "nobody"}}, "staff 'nobody' not found"},
        {"unknown workspace", {{"staff", "ada"}, {"workspace", " ghost "}}, "node 'ask' selects unknown workspace 'ghost'"},
        {"the provider refuses the turn", {{"staff", "ada"}, {"task", "hi"}}, "Error: HTTP 401: Bad key"},
    };
    // One reply serves three rows. The first two have to fail before the model is called, or the
    // last would not get its 401.
    w.model.step(pelunox::test::Reply::json(401, R"({"error":{"message":"Bad key","code":"invalid_api_key"}})"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh bag per row means a result found in it can only come from that row's failed
        // node.
        ContextBag bag;
        auto route = w.exec(make_node("ask", "act.agent", row.extra), bag);
        ASSERT_FALSE(route);
        // Only the start of the message is compared, which leaves room for detail after the
        // expected text.
        EXPECT_TRUE(route.error().message().starts_with(row.error)) << route.error().message();
        EXPECT_FALSE(bag.get("ask.result"));
        EXPECT_FALSE(bag.get("result"));
    }
}

// A member whose own pattern asks before "echo": a run started by hand puts
// the command to the user and waits; a run that started on its own (a
// schedule) has nobody to ask and refuses it unasked.
TEST(StaffNodes, OnlyARunStartedByHandAsksTheUser)
{
    const std::string refused = "\u26d4 the guard refused running \"echo nightly\" \u2014 ";
    struct Row {
        const char* trigger;
        bool asks;
        std::string output;
    };
    const Row rows[] = {
        {"on_demand", true, refused + "not approved"},
        {"schedule", false, refused + "no user to ask"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trigger);
        // Each row gets its own world, so recorded events, queued replies and sessions of one row
        // cannot satisfy the checks of the other.
        NodesWorld w;
        w.member("ada", [](auto& r) { r.confirm_on = {"echo"}; });
        auto wf = chain("nightly", {make_node("s", "start.on_demand"),
                                    make_node("ask", "act.agent", {{"staff", "ada"}, {"task", "Check"}})});
        // The turn needs two replies in both rows: the first calls the tool, the second ends the
        // turn once the model has the tool's output, here the refusal.
        w.model.step(step_reply("", {{"run_bash", Json{{"command", "echo nightly"}}}}));
        w.model.step(final_answer("Checked."));
        // The run is spawned and held as a future because this same thread has to answer the
        // question below. Blocking on the run here would never end in the on_demand row.
        auto running = asio::co_spawn(w.io, run_workflow(w.services(), w.ws, wf, row.trigger, Json::object(), 0),
                                      asio::use_future);
        if (row.asks) {
            std::optional<Json> asked;
            // Polls for at most 500 times 20 ms, about 10 seconds, then lets the assertion below
            // fail.
            for (int i = 0; i < 500 && !asked; ++i) {
                {
                    // The lock covers only the scan and is released before the sleep, so new
                    // events can be recorded between polls.
                    std::lock_guard lock(w.recorded_mu);
                    for (const auto& r : w.recorded)
                        if (r.type == "question.asked")
                            asked = r.data;
                }
                if (!asked)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(asked);
            EXPECT_EQ((*asked)["kind"], "guard");
            // The question is already out, so a future that is still not ready shows the run is
            // held up by the missing answer.
            EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the run waits";
            auto svc = services::make_turn_services(w.app);
            // The reply runs on the io context, possibly after this block has ended, so the lambda
            // captures its own service and ids instead of references to locals.
            asio::post(w.io, [q = w.state.questions, svc, sid = (*asked)["session_id"].get<std::string>(),
                              rid = (*asked)["request_id"].get<std::string>()] { q->reply(*svc, sid, rid, {"Deny"}); });
        }
        // The bounded wait turns a stuck run into a failure; get() alone would block without
        // limit.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto id = running.get();
        ASSERT_TRUE(id) << id.error().message();
        auto run = w.engine->store().get_run(wf.id, *id);
        ASSERT_TRUE(run);
        // A refused command does not fail the run. The refusal is handed to the model as tool
        // output, and the turn ends with its final answer.
        EXPECT_EQ(run->status, models::RunStatus::Success) << run->error.value_or("");
        std::string output;
        bool asked_part = false;
        // Walks the parts of every message. The last tool part sets the output, and there is just
        // one tool call here; asked_part stays true once a question part is seen.
        for (const auto& message : run->transcripts["ask"])
            for (const auto& part : message["parts"]) {
                if (part.value("type", "") == "tool")
                    output = part.value("output", "");
                asked_part = asked_part || part.value("type", "") == "question";
            }
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(asked_part, row.asks);
    }
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
