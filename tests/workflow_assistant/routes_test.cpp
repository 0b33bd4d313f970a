// The assistant and describe routes over a real socket, with the scripted
// provider as the Secretary's model; and the one-permit gate that makes
// concurrent requests send their model calls one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "workflow_actions/workflow_api.hpp"
#include "workflow_assistant/assistant_fixture.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// The provider is built on a reference to the model server, so the server has to be declared
// before it. The application's own provider store is then pointed at that server, and so the
// requests sent through the routes end in the scripted replies.
struct AssistantApi {
    WorkflowApi api;
    ScriptedServer model;
    RoleProvider provider{model};
    std::string ws;

    AssistantApi()
    {
        {
            // The locked handle lives inside the inner braces, so it is released before the
            // workspace is created through the API.
            auto store = api.app->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            // The fatal gtest checks return from the function and cannot be used in a constructor,
            // so a failed setup throws instead.
            if (!p || !store->add_model(p->id, "design-model", "Design"))
                throw std::runtime_error("provider not made");
        }
        ws = api.workspace("home");
    }
    std::string assistant_path() const { return "/api/workspaces/" + ws + "/workflows-assistant"; }
    std::string describe_path(const std::string& workspace, const std::string& id) const
    {
        return "/api/workspaces/" + workspace + "/workflows/" + id + "/describe";
    }
};

// Returns the member names in the order the JSON holds them, so a comparison with a list checks
// the order of an answer as well as its members.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// A picture of the workflow storage for before and after comparisons. Folders are listed too, so
// even an empty one left behind would show up.
std::vector<std::string> workflow_files(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets the error code instead of throwing, and the list is then empty. The
    // increment reports through the same code, which ends the loop.
    for (fs::recursive_directory_iterator it(root / "config/ai/workflows", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string());
    // Directory iteration has no fixed order, and two listings must compare equal when nothing
    // changed.
    std::sort(out.begin(), out.end());
    return out;
}

// Queues what one successful pass needs: a design, its description and a verdict that accepts it.
// With the verdict true, the request ends after a single attempt. The delay holds back the start
// of each reply, which the gate test measures.
void verified_round(RoleProvider& p, const Json& graph, std::chrono::milliseconds delay = 0ms)
{
    p.push(Role::Design, plain_answer(fenced_answer("Built.", graph)).delay_head(delay));
    p.push(Role::Describe, plain_answer("It files invoices.").delay_head(delay));
    p.push(Role::Verify, plain_answer(verdict(true, "fits")).delay_head(delay));
}

TEST(AssistantRoutes, CreateAndEditModeAnswers)
{
    AssistantApi a;
    verified_round(a.provider, small_graph());
    auto created = a.api.call("POST", a.assistant_path(), R"({"messages":[{"role":"user","content":"file invoices"}]})");
    ASSERT_EQ(created.status, 200u) << created.body;
    auto body = *parse_json(created.body);
    // Both the set and the order of the members are fixed here, since the names are compared as a
    // list.
    EXPECT_EQ(keys(body),
              (std::vector<std::string>{"ok", "reply", "workflow", "errors", "description", "verified", "attempts"}));
    EXPECT_EQ(body["workflow"]["id"], "invoice-intake");
    // This text comes from the describer's reply, so the description was put into the graph before
    // the answer was sent.
    EXPECT_EQ(body["workflow"]["description"], "It files invoices.");
    EXPECT_EQ(body["attempts"], 1);
    EXPECT_NE(a.provider.calls(Role::Design).at(0).system().find("\nMODE: CREATE"), std::string::npos);

    verified_round(a.provider, small_graph());
    Json request = Json::object();
    request["messages"] = Json::array({{{"role", "user"}, {"content", "add a step"}}});
    request["workflow"] = small_graph();
    auto edited = a.api.call("POST", a.assistant_path(), request.dump());
    ASSERT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ((*parse_json(edited.body))["verified"], true);
    // The provider keeps its calls over the whole test, so the design call of the second request
    // has index 1.
    const std::string system = a.provider.calls(Role::Design).at(1).system();
    EXPECT_NE(system.find("\nMODE: EDIT"), std::string::npos);
    // The graph from the request must appear in the prompt indented by two spaces and inside a
    // json fence.
    EXPECT_NE(system.find("CURRENT WORKFLOW:\n```json\n" + small_graph().dump(2) + "\n```"), std::string::npos);
    EXPECT_TRUE(workflow_files(a.api.dir.path).empty()) << "the assistant stores nothing";
}

TEST(AssistantRoutes, AssistantRefusals)
{
    AssistantApi a;
    // An empty list and an absent one are refused with the same status. For the empty one, the
    // whole body is fixed as well.
    auto empty = a.api.call("POST", a.assistant_path(), R"({"messages":[]})");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, R"({"ok":false,"error":"messages required"})");
    auto absent = a.api.call("POST", a.assistant_path(), R"({"workflow":null})");
    EXPECT_EQ(absent.status, 400u);
    // For a message of the wrong shape, the exact status is left open within the 4xx range. What
    // counts is that the text names the missing field.
    auto shape = a.api.call("POST", a.assistant_path(), R"({"messages":[{"role":"user"}]})");
    EXPECT_GE(shape.status, 400u);
    EXPECT_LT(shape.status, 500u);
    EXPECT_NE(shape.body.find("missing field `content`"), std::string::npos) << shape.body;
    auto wrong = a.api.call("POST", a.assistant_path(), R"({"messages":["hi"]})");
    EXPECT_GE(wrong.status, 400u);
    EXPECT_NE(wrong.body.find("struct AssistantMessage"), std::string::npos) << wrong.body;
    // This has to stand before the scripted failure below, which does reach the model. It shows
    // that the refusals above were decided without a call.
    EXPECT_TRUE(a.provider.calls().empty());

    // A failure of the provider is not passed on under its own status: its 401 becomes a 502, and
    // the status and text from the provider are quoted in the error.
    a.provider.push_error(Role::Design, 401, "invalid api key");
    auto failed = a.api.call("POST", a.assistant_path(), R"({"messages":[{"role":"user","content":"x"}]})");
    EXPECT_EQ(failed.status, 502u);
    EXPECT_EQ(failed.body, R"({"ok":false,"error":"LLM call failed: HTTP 401: invalid api key"})");
}

TEST(AssistantRoutes, DescribeSavesTheDescriptionIntoTheDraft)
{
    AssistantApi a;
    // The local copy never gets the description, so the later comparison with it proves that the
    // describer saw the graph as it was before the save.
    auto draft = on_demand_workflow("digest");
    ASSERT_TRUE(a.api.engine->store().save_draft(a.ws, draft));
    // The blanks around the model's text must be removed both in the answer and in the saved
    // draft.
    a.provider.push_text(Role::Describe, "  It sends the digest.\n");
    auto r = a.api.call("POST", a.describe_path(a.ws, "digest"), R"({"lang":"en"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"description":"It sends the digest."})");
    auto read = a.api.json("GET", "/api/workspaces/" + a.ws + "/workflows/digest");
    EXPECT_EQ(read["workflow"]["description"], "It sends the digest.");
    auto call = a.provider.calls(Role::Describe).at(0);
    // The language hint stands before the graph, and the graph is written with an indent of two
    // spaces.
    EXPECT_EQ(call.user(), "User request (language hint): en\n\nWorkflow JSON:\n" + draft.to_json().dump(2));

    // A body workflow wins over the draft and is saved under its own id; a
    // number as "lang" is the empty hint.
    a.provider.push_text(Role::Describe, "Other.");
    Json body = Json::object();
    body["workflow"] = on_demand_workflow("given").to_json();
    body["lang"] = 5;
    auto given = a.api.call("POST", a.describe_path(a.ws, "digest"), body.dump());
    ASSERT_EQ(given.status, 200u) << given.body;
    EXPECT_TRUE(a.provider.calls(Role::Describe).at(1).user().starts_with("User request (language hint): \n\n"));
    // The path names digest, but the graph in the body has the id given, and that id decides where
    // the draft goes. The digest draft must keep its earlier description.
    EXPECT_EQ(a.api.json("GET", "/api/workspaces/" + a.ws + "/workflows/given")["workflow"]["description"], "Other.");
    EXPECT_EQ(a.api.json("GET", "/api/workspaces/" + a.ws + "/workflows/digest")["workflow"]["description"],
              "It sends the digest.");
}

TEST(AssistantRoutes, DescribeFindsAWorkflowPublishedElsewhere)
{
    AssistantApi a;
    const std::string other = a.api.workspace("other");
    // The workflow exists only as a published version in the other workspace. Nothing with this id
    // is in the workspace that the request names.
    a.api.publish(other, on_demand_workflow("shared"));
    a.provider.push_text(Role::Describe, "Shared.");
    auto r = a.api.call("POST", a.describe_path(a.ws, "shared"), "{}");
    ASSERT_EQ(r.status, 200u) << r.body;
    // The described copy is saved as a draft in the workspace of the request, not in the one where
    // the workflow was published.
    auto draft = a.api.engine->store().get_draft(a.ws, "shared");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->description, "Shared.");
}

TEST(AssistantRoutes, DescribeRefusesUnknownWorkflowsAndBadNamesWritingNothing)
{
    AssistantApi a;
    ASSERT_TRUE(a.api.engine->store().save_draft(a.ws, on_demand_workflow("kept")));
    // Taken after the draft is saved, so the list is not empty and a changed or removed entry
    // would be noticed, not just an added one.
    const auto before = workflow_files(a.api.dir.path);
    // A well-formed name that does not exist gives 404. The 400 rows carry escapes that decode to
    // a slash, two dots or a colon, so they test the name after decoding. The row with two dots
    // uses the id of an existing draft, so it is the workspace name that gets refused.
    struct Case {
        std::string path;
        std::string body;
        unsigned status;
    } cases[] = {
        {a.describe_path(a.ws, "missing"), "{}", 404},
        {a.describe_path("no-such-workspace", "missing"), "{}", 404},
        {a.describe_path(a.ws, "a%2Fb"), "{}", 400},
        {a.describe_path("%2E%2E", "kept"), "{}", 400},
        {a.describe_path(a.ws, "a%3Ab"), "{}", 400},
    };
    for (const auto& c : cases) {
        auto r = a.api.call("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
        auto body = parse_json(r.body);
        ASSERT_TRUE(body) << r.body;
        EXPECT_EQ(keys(*body), (std::vector<std::string>{"ok", "error"})) << c.path;
        // For the 400 rows the wording is left open, and just the shape of the answer is checked.
        if (c.status == 404) {
            EXPECT_EQ((*body)["error"], "workflow not found");
        }
    }
    EXPECT_EQ(workflow_files(a.api.dir.path), before);
    // No reply was queued for these rows. A call would mean that a name was sent on to the model
    // before it was checked.
    EXPECT_TRUE(a.provider.calls().empty());

    // A body workflow whose own id is not a single name is described, never saved.
    a.provider.push_text(Role::Describe, "Bad id.");
    Json body = Json::object();
    body["workflow"] = on_demand_workflow("x/y").to_json();
    // The id in the path is valid, so the refusal to save can come only from the id inside the
    // body. The request still succeeds, because the description itself was made.
    auto r = a.api.call("POST", a.describe_path(a.ws, "kept"), body.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(workflow_files(a.api.dir.path), before);
}

TEST(AssistantRoutes, ModelCallsPassTheGateOneAtATime)
{
    AssistantApi a;
    ASSERT_TRUE(a.api.engine->store().save_draft(a.ws, on_demand_workflow("digest")));
    constexpr auto kDelay = 150ms;
    // Two rounds of three replies and one description make the 7 calls that are expected at the
    // end.
    verified_round(a.provider, small_graph(), kDelay);
    verified_round(a.provider, small_graph(), kDelay);
    a.provider.push(Role::Describe, plain_answer("Described.").delay_head(kDelay));
    // The describe request may take any of the describer replies; all carry the same delay.
    std::vector<HttpResult> results(3);
    // The results have their full size before the threads start. Each thread writes its own
    // element, so the vector is never resized while they run.
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&, i] {
            results[i] = a.api.call("POST", a.assistant_path(), R"({"messages":[{"role":"user","content":"go"}]})");
        });
    // The describe client starts once a first model request has arrived. That request must come
    // from one of the two designing clients, and the last check of the test relies on it.
    ASSERT_TRUE(a.model.wait_for_requests(1, 10s));
    clients.emplace_back([&] { results[2] = a.api.call("POST", a.describe_path(a.ws, "digest"), "{}"); });
    // The results are read without a lock, so all three clients must have ended first.
    for (auto& t : clients)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r.status, 200u) << r.body;

    // The calls are compared in the order they were received. Neighbours may belong to different
    // requests, which is where a missing gate would show.
    auto calls = a.provider.calls();
    ASSERT_EQ(calls.size(), 7u);
    // Each reply waits kDelay before its first byte: a request that came in
    // sooner than that after the previous one would have overlapped it.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].at - calls[i - 1].at, kDelay) << "call " << i << " overlapped the one before";
    // Describe was sent after the first model request had come in, so it cannot own the front
    // entry.
    EXPECT_NE(calls.front().role, Role::Describe);
}

}  // namespace
}  // namespace pelunox::test
