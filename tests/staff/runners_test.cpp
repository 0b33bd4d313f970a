// The delegation runners: the staff runner's answers, its "Error: "
// prefixing, the caller's interrupt reaching the member's turn and the depth
// limit; and a scripted parent turn that drives subagents on a real git
// repository through native calls and code actions.

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "staff/run/staff_runner.hpp"
#include "staff/turn_world.hpp"
#include "stores/settings_store.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/run.hpp"
#include "support/git_repo.hpp"

namespace pelunox::staff {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using pelunox::test::Received;
using pelunox::test::Reply;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last check after the limit, so a condition that came true during the final sleep still
    // counts and a zero limit still tests once.
    return pred();
}

// The session key depends only on the member, so repeated calls for "ada" meet in the one session
// "delegate:ada:1". The call returns when the runner has its text.
std::string run_staff(StaffWorld& w, const chat::DelegateContext& caller, const std::string& staff)
{
    auto runner = run::staff_runner(w.state, caller);
    return (*runner)(Json{{"staff", staff}, {"task", "count the files"}, {"session_key", "delegate:" + staff + ":1"},
                          {"sync", false}});
}

chat::DelegateContext caller(unsigned depth = 0)
{
    // Each context gets its own interrupt flag, held by a shared pointer so that a test can raise
    // it while a runner works with a copy of the context.
    return {"caller-session", std::make_shared<std::atomic<bool>>(false), depth};
}

TEST(StaffRunner, AnswersPrefixingAndDepth)
{
    StaffWorld w;
    w.member("ada");
    // The count is taken first so that the unknown name can be shown to fail before a session is
    // made. No model step is scripted for it either.
    const size_t sessions_before = w.app->sessions().lock()->list_sessions("").size();
    EXPECT_EQ(run_staff(w, caller(), "nobody"), "Error: staff 'nobody' not found");
    EXPECT_EQ(w.app->sessions().lock()->list_sessions("").size(), sessions_before) << "no turn was started";

    w.model.step(final_answer("three files"));
    EXPECT_EQ(run_staff(w, caller(), "ada"), "three files");
    // Asking for the same key again reveals whether the session was there: created stays false
    // only if the delegated turn had already made it.
    auto desk = w.app->sessions().lock()->get_or_create_session("delegate:ada:1", "", "");
    ASSERT_TRUE(desk);
    EXPECT_FALSE(desk->created) << "the member worked in the session the key names";

    // A failed turn's text already begins "Error: " and is not prefixed again.
    w.model.step(Reply::json(401, R"({"error":{"message":"Bad key","code":"invalid_api_key"}})"));
    const std::string failed = run_staff(w, caller(), "ada");
    EXPECT_TRUE(failed.starts_with("Error: ")) << failed;
    EXPECT_FALSE(failed.starts_with("Error: Error:")) << failed;

    // Chains stop at depth 3.
    EXPECT_EQ(run_staff(w, caller(run::kMaxDelegationDepth), "ada"), "Error: delegation depth limit reached");
    // The refused call above had no scripted step and needed none. One level below the limit the
    // member still runs and uses this one.
    w.model.step(final_answer("deep"));
    EXPECT_EQ(run_staff(w, caller(run::kMaxDelegationDepth - 1), "ada"), "deep");
}

TEST(StaffRunner, TheCallersInterruptStopsTheMembersTurn)
{
    StaffWorld w;
    w.member("ada");
    // The context is kept in a variable because the hook below and the runner must share one flag;
    // a second call to caller() would make an unrelated one.
    auto from = caller();
    // The member's first step: the caller is interrupted while it runs.
    w.model.on_step([&] { from.interrupt->store(true); });
    // The step's answer is slow, so the stop lands while the member waits.
    Reply slow = step_reply("looking", {{"list_directory", Json{{"path", "."}}}});
    // The delay leaves 1.5 seconds between the request that raises the flag and the first byte of
    // the answer, so the runner has to notice the flag while it waits on the model.
    slow.head_delay = 1500ms;
    w.model.step(slow);
    w.model.step(final_answer("should not be reached"));
    // The runner blocks, so it gets a thread of its own and the test can put a limit of 30 seconds
    // on the wait.
    auto answer = std::async(std::launch::async, [&] { return run_staff(w, from, "ada"); });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const std::string text = answer.get();
    EXPECT_EQ(text.find("should not be reached"), std::string::npos) << text;
    // One request means the turn ended inside its first step. The second scripted answer stays in
    // the queue, unasked for.
    EXPECT_EQ(w.model.requests(ModelScript::Kind::Step).size(), 1u);
    // The hook refers to the local context, which is destroyed before the world, so it is taken
    // out while both still exist.
    w.model.on_step({});
    auto sid = w.app->sessions().lock()->get_or_create_session("delegate:ada:1", "", "")->session.id;
    // The runner's answer may come before the session is marked idle, so the state is polled
    // instead of read once.
    EXPECT_TRUE(eventually([&] {
        return w.app->sessions().lock()->get_session(sid)->state == models::SessionState::Idle;
    }));
}

// ---- subagents driven by a scripted parent turn ----

// Tool results and code observations the requests carried, newest last.
std::vector<std::string> observations(const Json& request)
{
    // Assistant and system messages are dropped, so text the model wrote itself, such as the
    // arguments of a call, cannot pass for a result. Content that is not a plain string is left
    // out as well.
    std::vector<std::string> out;
    for (const auto& m : request.value("messages", Json::array()))
        if (m.value("role", "") != "assistant" && m.value("role", "") != "system" && m.contains("content") &&
            m.at("content").is_string())
            out.push_back(m.at("content").get<std::string>());
    return out;
}

// Answers the model requests of the parent and of its subagents from one handler. Requests
// carrying PARENT-TASK take the next queued step, and other step requests follow a fixed pattern
// of writing a file and then finishing. The mutex guards the queue and the recorded requests, as
// runs can overlap.
struct SubagentScript {
    explicit SubagentScript(StaffWorld& w) : world(w)
    {
        // The handler keeps a pointer to this object, so the object must stay in place and alive
        // for as long as runs can still send requests.
        w.model.server.on_request([this](const Received& r) { return answer(r); });
    }

    // Steps are queued as functions and called only when their request arrives, in the order they
    // were added.
    void parent(std::function<Reply()> step)
    {
        std::lock_guard lock(mu);
        parent_steps.push_back(std::move(step));
    }

    Reply answer(const Received& r)
    {
        // Goal and controller requests are answered alike for parent and subagents, and "CONTINUE"
        // lets the turn go on. Any other kind gets a 500, so an unplanned request shows up as a
        // failure.
        switch (ModelScript::kind_of(r.body)) {
        case ModelScript::Kind::Goal:
            return pelunox::test::plain_answer("Finish the task.");
        case ModelScript::Kind::Controller:
            return Reply::openai_sse({pelunox::test::content_payload("CONTINUE")});
        case ModelScript::Kind::Step:
            break;
        default:
            return Reply::json(500, R"({"error":{"message":"not scripted"}})");
        }
        // The marker stands in the parent's prompt and in none of the subagent tasks, which all
        // begin with "SUB". A task that contained it would use up the parent's steps.
        if (r.body.find("PARENT-TASK") != std::string::npos) {
            std::function<Reply()> next;
            {
                std::lock_guard lock(mu);
                parent_requests.push_back(Json::parse(r.body));
                // An empty queue ends the turn, so each parent run plays the steps queued for it
                // and then gets this closing answer.
                if (parent_steps.empty())
                    return final_answer("parent done");
                next = std::move(parent_steps.front());
                parent_steps.pop_front();
            }
            // Called after the lock is released, so a step may use the script's locking methods
            // without blocking itself.
            return next();
        }
        // A subagent: write a file, then answer.
        if (r.body.find("\"role\":\"tool\"") == std::string::npos && r.body.find("Execution logs") == std::string::npos)
            return step_reply("", {{"write_file", Json{{"path", "from-sub.txt"}, {"content", "sub\n"}}}});
        // Reached once the request carries a tool result or execution logs, which means the write
        // has been done. A subagent therefore takes two steps.
        return final_answer("sub done");
    }

    // Every observation the parent's requests carried.
    std::string parent_seen()
    {
        // Each request repeats the conversation so far and the list grows over all runs, so one
        // result can occur many times. The joined text suits searches, not counts.
        std::lock_guard lock(mu);
        std::string all;
        for (const auto& req : parent_requests)
            for (const auto& o : observations(req))
                all += o + "\n";
        return all;
    }

    StaffWorld& world;
    std::mutex mu;
    std::deque<std::function<Reply()>> parent_steps;
    std::vector<Json> parent_requests;
};

TEST(SubagentRunner, AScriptedParentSpawnsListsAcceptsAndRejects)
{
    StaffWorld w;
    (void)w.app->settings().lock()->set_dev_mode("parallel");
    test::GitRepo repo;
    repo.commit("base", {{"README.md", "hello\n"}});
    SubagentScript script(w);
    // An empty id opens a new session and the id actually used is returned. Later calls pass it
    // back, so all the parent turns share one session and own the same proposals.
    auto run_parent = [&](const std::string& sid) {
        auto chat = w.prepare("PARENT-TASK", sid);
        auto args = w.args_for(chat, "PARENT-TASK");
        args.workspace_dir = repo.path().string();
        auto outcome = w.run(args);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        return chat.sid;
    };
    auto proposals = [&](const std::string& parent) {
        std::vector<models::SubagentProposal> out;
        for (const auto& p : w.app->subagent_proposals->list())
            if (p.parent_session == parent)
                out.push_back(p);
        return out;
    };
    // Settled means no longer running, whatever the outcome, so callers check the status
    // themselves. An id that is not found counts as unsettled and runs into the time limit.
    auto settled = [&](const std::string& id) {
        return eventually([&] {
            auto p = w.app->subagent_proposals->get(id);
            return p && p->status != models::ProposalStatus::Running;
        });
    };

    // A native spawn without an agent.
    script.parent([] { return step_reply("", {{"subagent", Json{{"operation", "spawn"}, {"task", "SUB write"}}}}); });
    const std::string parent = run_parent("");
    auto mine = proposals(parent);
    ASSERT_EQ(mine.size(), 1u) << script.parent_seen();
    EXPECT_EQ(mine[0].agent, "build");
    EXPECT_EQ(mine[0].working_dir, repo.path().string());
    // The match relies on the key order of the result: "ok", then "proposal" with "id" as its
    // first key.
    EXPECT_NE(script.parent_seen().find("{\"ok\":true,\"proposal\":{\"id\":\"" + mine[0].id + "\""), std::string::npos)
        << script.parent_seen();
    // The subagent may still be at work when the parent's turn is over, so its end is awaited
    // before the status is compared.
    ASSERT_TRUE(settled(mine[0].id));
    ASSERT_EQ(w.app->subagent_proposals->get(mine[0].id)->status, models::ProposalStatus::Ready);

    // Another session's proposal stays out of this session's reach.
    auto other = w.sync(subagent::spawn_subagent_retry(w.state, "other-session", repo.path().string(), "SUB other",
                                                       "build", std::nullopt));
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE(settled(other->id));

    // From code: list; then native accepts of both proposals.
    const std::string mine_id = mine[0].id, other_id = other->id;
    // The operation is written in capitals here and must still be understood as a listing.
    script.parent([] { return step_reply("Listing.\n<code>\nprint(subagent('LIST'))\n</code>"); });
    script.parent([=] {
        return step_reply("", {{"subagent", Json{{"operation", "accept"}, {"proposal_id", mine_id}}}});
    });
    script.parent([=] {
        return step_reply("", {{"subagent", Json{{"operation", "accept"}, {"proposal_id", other_id}}}});
    });
    run_parent(parent);
    const std::string seen = script.parent_seen();
    EXPECT_EQ(seen.find("not available in this build"), std::string::npos) << seen;
    EXPECT_NE(seen.find("{\"proposals\":[{\"id\":\"" + mine_id + "\""), std::string::npos) << seen;
    // The search includes the JSON keys because the bare id does appear in the results, in the
    // refusal checked two lines below.
    EXPECT_EQ(seen.find("\"id\":\"" + other_id + "\",\"task\""), std::string::npos) << "listed another session's";
    EXPECT_NE(seen.find("{\"ok\":true,\"commit\":\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("Error: no proposal '" + other_id + "'"), std::string::npos) << seen;
    EXPECT_EQ(w.app->subagent_proposals->get(mine_id)->status, models::ProposalStatus::Accepted);
    // The refused accept uses the same wording as for an unknown id and must leave the foreign
    // proposal as it was.
    EXPECT_EQ(w.app->subagent_proposals->get(other_id)->status, models::ProposalStatus::Ready);
    EXPECT_EQ(test::read_text(repo.path() / "from-sub.txt"), "sub\n") << "the accepted work is in the workspace";

    // A spawn from code, then a rejection from code starts the retry.
    script.parent([] { return step_reply("Again.\n<code>\nprint(subagent('spawn', 'SUB second', agent=7))\n</code>"); });
    run_parent(parent);
    auto second = proposals(parent);
    ASSERT_EQ(second.size(), 2u);
    // Nothing is assumed about the order of the list: of the two proposals, the new one is
    // whichever is not the first spawn.
    const std::string second_id = second[0].id == mine_id ? second[1].id : second[0].id;
    ASSERT_TRUE(settled(second_id));
    // The code passed agent=7, a number and not a name, and the spawn fell back to "build" instead
    // of failing.
    EXPECT_EQ(w.app->subagent_proposals->get(second_id)->agent, "build");
    script.parent([=] {
        return step_reply("No.\n<code>\nprint(subagent('reject', '" + second_id + "', 'add tests'))\n</code>");
    });
    run_parent(parent);
    EXPECT_NE(script.parent_seen().find("\"retry\":{\"id\":\""), std::string::npos) << script.parent_seen();
    EXPECT_EQ(w.app->subagent_proposals->get(second_id)->status, models::ProposalStatus::Rejected);
    // Every run settles before the repository goes.
    EXPECT_TRUE(eventually([&] {
        // The whole list is checked because the retry started by the rejection has an id this test
        // never picked up, and one proposal belongs to another session.
        for (const auto& p : w.app->subagent_proposals->list())
            if (p.status == models::ProposalStatus::Running)
                return false;
        return true;
    }));
}

}  // namespace
}  // namespace pelunox::staff
