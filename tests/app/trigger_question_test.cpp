// The real executable as a manager: a workflow started by hand whose agent
// node's turn waits on a question (the member's own, or the guard's about a
// command the member's guard confirms) answers the trigger at once with the
// run's id and the question it waits on, not at the request's deadline two
// minutes later; the run goes on once the question is answered and ends
// with what the turn did. The same holds for a question asked in a run
// nested in the triggered one, at any depth. A run without a question is
// answered at its end, as before.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "api/test_http_client.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace trigger_question_test {

namespace {

Json post_json(unsigned short port, const std::string& target, const Json& body)
{
    auto r = test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

}  // namespace

TEST(TriggerQuestion, ARunWaitingOnAQuestionIsAnsweredAtOnceAndGoesOnWhenAnswered)
{
    test::TempDir home;
    const fs::path data = home.path() / "data";
    const fs::path work = home.path() / "work";
    fs::create_directories(data);
    fs::create_directories(work);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    test::ChatProvider model("openai");
    const pid_t manager = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(manager, 0);
    test::ManagerStop stop{manager};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, 30s)) << test::read_text(log);

    Json provider = test::add_to_manager(port, model);
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();
    Json ws = post_json(port, "/api/workspaces", {{"name", "home"}, {"path", work.string()}});
    ASSERT_TRUE(ws.contains("id")) << ws.dump();
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
    auto run_of = [&](const std::string& workflow, const std::string& run_id) {
        Json run;
        EXPECT_TRUE(test::eventually(
            [&] {
                run = Json::parse(test::http_call(port, "GET", "/api/runs/" + workflow + "/" + run_id).body, nullptr,
                                  false);
                return run.is_object() && run["run"].is_object() && run["run"].value("status", "running") != "running";
            },
            60s))
            << run.dump() << test::read_text(log);
        return run;
    };

    auto node_of = [](const char* id, const char* kind, Json extra) {
        models::Node node;
        node.id = id;
        node.kind = kind;
        node.routes = {"done"};
        node.extra = std::move(extra);
        return node;
    };
    auto publish = [&](models::Workflow wf) {
        ASSERT_EQ(post_json(port, base, wf.to_json()).value("ok", false), true);
        ASSERT_EQ(post_json(port, base + "/" + wf.id + "/publish", Json::object()).value("ok", false), true);
    };
    // Triggers the workflow whose turn (somewhere in the run) puts the
    // scripted call to the user: the trigger answers while the question
    // waits, the run goes on once it is answered; the ended run's record.
    auto waits_then_ends = [&](const std::string& workflow, const test::ModelCall& call, const std::string& question,
                               const std::string& answer) {
        model.script(call);
        model.script_with([](const std::string& result) {
            return test::ModelCall{"final_answer", {{"answer", result}}};
        });
        const auto asked_at = std::chrono::steady_clock::now();
        Json waiting = post_json(port, base + "/" + workflow + "/trigger", Json::object());
        EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 30s);
        EXPECT_EQ(waiting.value("ok", false), true) << waiting.dump() << test::read_text(log);
        const std::string run_id = waiting.value("run_id", "");
        EXPECT_FALSE(run_id.empty()) << waiting.dump();
        EXPECT_EQ(waiting.value("status", ""), "waiting") << waiting.dump();
        EXPECT_EQ(waiting.value("waiting_for", ""), "answer") << waiting.dump();
        if (run_id.empty() || !waiting["question"].is_object()) {
            ADD_FAILURE() << "no question in " << waiting.dump();
            return Json();
        }
        EXPECT_NE(waiting["question"].value("question", "").find(question), std::string::npos) << waiting.dump();
        const std::string sid = waiting["question"].value("session_id", "");
        const std::string rid = waiting["question"].value("request_id", "");
        EXPECT_FALSE(sid.empty());
        EXPECT_FALSE(rid.empty());
        // Still running, until the user answers.
        Json meanwhile =
            Json::parse(test::http_call(port, "GET", "/api/runs/" + workflow + "/" + run_id).body, nullptr, false);
        EXPECT_EQ(meanwhile["run"].value("status", ""), "running") << meanwhile.dump();
        auto replied = test::http_call(port, "POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply",
                                       {{"Content-Type", "application/json"}}, Json{{"answers", {answer}}}.dump());
        EXPECT_EQ(replied.status, 200u) << replied.body;
        return run_of(workflow, run_id);
    };

    // The member's own question (ask_user), and the guard's question about
    // a command the member's guard confirms.
    struct Case {
        const char* workflow;
        Json member;
        test::ModelCall call;
        const char* question;  // a part of the question's text
        const char* answer;
        const char* ended_with;  // a part of the ended run's record (the command's output)
    };
    const Case cases[] = {
        {"asking", {{"name", "asker"}}, {"ask_user", {{"question", "Which colour?"}}}, "Which colour?", "Teal", "Teal"},
        {"guarded",
         {{"name", "guarded"}, {"confirm_on", {"^echo"}}},
         {"run_bash", {{"command", "echo guarded-$((6*7))"}}},
         "echo guarded-$((6*7))",
         "Allow",
         "guarded-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workflow);
        Json body = c.member;
        body["model"] = "test-model";
        body["assignments"] = Json::array({{{"workspace", ws["id"]}}});
        Json member = post_json(port, "/api/staff", body);
        ASSERT_FALSE(member.contains("error")) << member.dump();
        models::Workflow wf;
        wf.id = c.workflow;
        wf.name = c.workflow;
        wf.nodes = {node_of("s", "start.on_demand", nullptr),
                    node_of("a", "act.agent", {{"staff", c.member["name"]}, {"task", "Do it."}})};
        wf.edges = {models::Edge{"s", "a", "done"}};
        publish(wf);
        Json ended = waits_then_ends(c.workflow, c.call, c.question, c.answer);
        EXPECT_NE(ended.dump().find(c.ended_with), std::string::npos) << ended.dump();
    }

    // The question asked in a run nested in the triggered one: a workflow
    // called as a node, and one run as a node's follow-up interaction, each
    // nested once more inside a calling workflow. Its turn speaks in a
    // session named after the nested workflow, not the triggered one.
    models::NodeInteraction follow_up;
    follow_up.id = "i";
    follow_up.kind = "workflow";
    follow_up.config = Json{{"workflow_id", "asking"}};
    models::Node following = node_of("s", "start.on_demand", nullptr);
    following.interactions = {follow_up};
    struct Nested {
        const char* workflow;
        std::vector<models::Node> nodes;
        const char* pointer;     // where the ended run's record tells how the nested run ended
        const char* ended_with;  // a part of that text
    };
    const Nested nested[] = {
        {"calling",
         {node_of("s", "start.on_demand", nullptr), node_of("c", "act.call_workflow", {{"workflow_id", "asking"}})},
         "/run/context/c.result",
         "sub-workflow asking finished"},
        {"following", {following}, "/run/context/s.interactions/0/result/status", "success"},
        {"calling_deeper",
         {node_of("s", "start.on_demand", nullptr), node_of("c", "act.call_workflow", {{"workflow_id", "following"}})},
         "/run/context/c.result",
         "sub-workflow following finished"},
    };
    for (const Nested& n : nested) {
        SCOPED_TRACE(n.workflow);
        models::Workflow wf;
        wf.id = n.workflow;
        wf.name = n.workflow;
        wf.nodes = n.nodes;
        if (wf.nodes.size() > 1)
            wf.edges = {models::Edge{"s", "c", "done"}};
        publish(wf);
        Json ended =
            waits_then_ends(n.workflow, {"ask_user", {{"question", "Which shade?"}}}, "Which shade?", "Dark teal");
        const Json::json_pointer at(n.pointer);
        ASSERT_TRUE(ended.contains(at) && ended[at].is_string()) << ended.dump();
        EXPECT_NE(ended[at].get<std::string>().find(n.ended_with), std::string::npos) << ended.dump();
        EXPECT_EQ(ended["run"].value("status", ""), "success") << ended.dump();
    }

    // A routine node and a room node start a turn that goes on by itself:
    // the run ends once the turn has started, so the trigger answers at the
    // run's end at once, without a question, while the turn's question
    // waits in the routine's or the room member's session and the turn
    // goes on when it is answered.
    Json routine = post_json(port, "/api/routines",
                             {{"title", "Shades"},
                              {"prompt", "Ask for a shade."},
                              {"cron", "0 9 * * *"},
                              {"enabled", false},
                              {"workspace_id", ws["id"]},
                              {"provider_id", provider_id},
                              {"model_id", "test-model"}});
    ASSERT_TRUE(routine.contains("id")) << routine.dump();
    struct Elsewhere {
        const char* workflow;
        models::Node node;
    };
    const Elsewhere elsewhere[] = {
        {"routine_asks", node_of("r", "act.routine", {{"routine", routine["id"]}})},
        {"room_asks", node_of("r", "act.group",
                              {{"group", "shades-room"}, {"members", {"asker"}}, {"template", "Ask for a shade."}})},
    };
    for (const Elsewhere& e : elsewhere) {
        SCOPED_TRACE(e.workflow);
        models::Workflow wf;
        wf.id = e.workflow;
        wf.name = e.workflow;
        wf.nodes = {node_of("s", "start.on_demand", nullptr), e.node};
        wf.edges = {models::Edge{"s", "r", "done"}};
        publish(wf);
        test::SseClient events(port, "/api/events");
        model.script({"ask_user", {{"question", "Which pastel?"}}});
        model.script_with([](const std::string& result) {
            return test::ModelCall{"final_answer", {{"answer", "Chosen: " + result}}};
        });
        const auto asked_at = std::chrono::steady_clock::now();
        Json triggered = post_json(port, base + "/" + e.workflow + "/trigger", Json::object());
        EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 30s);
        ASSERT_EQ(triggered.value("ok", false), true) << triggered.dump() << test::read_text(log);
        EXPECT_FALSE(triggered.contains("question")) << triggered.dump();
        Json ended = run_of(e.workflow, triggered.value("run_id", ""));
        EXPECT_EQ(ended["run"].value("status", ""), "success") << ended.dump();

        Json asked;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!asked.is_object() && std::chrono::steady_clock::now() < deadline) {
            auto frame = events.next(60s);
            if (!frame)
                break;
            if (frame->event == "question.asked")
                asked = Json::parse(frame->data, nullptr, false);
        }
        ASSERT_TRUE(asked.is_object()) << test::read_text(log);
        EXPECT_EQ(asked.value("question", ""), "Which pastel?") << asked.dump();
        const std::string sid = asked.value("session_id", "");
        auto replied = test::http_call(
            port, "POST", "/api/sessions/" + sid + "/questions/" + asked.value("request_id", "") + "/reply",
            {{"Content-Type", "application/json"}}, Json{{"answers", {"Lilac"}}}.dump());
        EXPECT_EQ(replied.status, 200u) << replied.body;
        std::string session;
        EXPECT_TRUE(test::eventually(
            [&] {
                session = test::http_call(port, "GET", "/api/sessions/" + sid).body;
                return session.find("Chosen: ") != std::string::npos && session.find("Lilac") != std::string::npos;
            },
            60s))
            << session << test::read_text(log);
    }

    // A run whose turn asks nothing is answered at its end, with its id
    // alone.
    model.script({"final_answer", {{"answer", "Blue, without asking."}}});
    Json plain = post_json(port, base + "/asking/trigger", Json::object());
    ASSERT_EQ(plain.value("ok", false), true) << plain.dump();
    EXPECT_FALSE(plain.contains("question")) << plain.dump();
    EXPECT_FALSE(plain.contains("status")) << plain.dump();
    Json done =
        Json::parse(test::http_call(port, "GET", "/api/runs/asking/" + plain.value("run_id", "")).body, nullptr, false);
    EXPECT_NE(done["run"].value("status", "running"), "running") << done.dump();
}

}  // namespace trigger_question_test
