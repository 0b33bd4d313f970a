// The attempt loop against the scripted provider: for each script of
// design, describe and verify answers, the answer's shape, status and
// "attempts", and what each designing call was told.
#include "workflow_assistant/assistant.hpp"

#include <gtest/gtest.h>

#include "core/async.hpp"
#include "workflow_assistant/assistant_fixture.hpp"
#include "workflow_assistant/prompt.hpp"

namespace pelunox::workflow_assistant {
namespace {

using test::Role;

// Compared as part of the whole system prompt, so each character counts, including the spaces
// where the literals join.
const std::string kUnreadable =
    "PREVIOUS ATTEMPT returned JSON the system could not parse. Respond with JSON ONLY (no markdown fence, no prose "
    "outside the JSON object). Double-check the JSON is complete and valid.";

// `attempt` is the number of the attempt that failed, not of the one being told: the second
// designing call expects rejected(1, ...).
std::string rejected(int attempt, const std::string& reason)
{
    return "PREVIOUS ATTEMPT " + std::to_string(attempt) + " WAS REJECTED by the verifier because: " + reason +
           ". Fix the graph so its behavior matches the user's request below, then return the FULL corrected doc.";
}

// The expected lists are not alphabetical, so these comparisons also depend on Json keeping the
// order in which members were added.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Holds for a plain question too: its answer has the same members, with `workflow` null.
const std::vector<std::string> kGraphKeys{"ok", "reply", "workflow", "errors", "description", "verified", "attempts"};

// Blocks until the coroutine ends. The recording pause stands in for real waiting, so a script
// that causes retries costs no time.
AssistantAnswer run(test::AssistantWorld& world, std::vector<AssistantMessage> messages,
                    std::optional<Json> workflow = std::nullopt)
{
    return block_on(run_workflow_assistant(world.app, "ws1", std::move(messages), std::move(workflow),
                                           world.recorder.pause()));
}

// A graph answer that the describer explains and the verifier judges.
void graph_round(test::RoleProvider& p, const std::string& reply, bool match, const std::string& reason,
                 const std::string& description = "It files invoices.")
{
    // Each role has its own queue, so the order of these three pushes is free; only the order of
    // rounds matters, as the n-th round supplies the n-th reply of each role.
    p.push_text(Role::Design, test::fenced_answer(reply, test::small_graph()));
    p.push_text(Role::Describe, description);
    p.push_text(Role::Verify, test::verdict(match, reason));
}

// Each row scripts the provider, runs one request and checks the status, the chosen members, and
// the system prompt of each designing call.
TEST(AssistantLoop, AnswerShapePerScript)
{
    struct Case {
        const char* label;
        std::function<void(test::RoleProvider&)> script;
        unsigned status;
        Json expect;                      // members compared one by one
        // Its length is also the expected number of designing calls, and an empty string means
        // that the call carried no note.
        std::vector<std::string> notes;  // the retry note of each designing call
    } cases[] = {
        {"verified at once",
         [](auto& p) { graph_round(p, "Built it.", true, "fits"); },
         200,
         {{"ok", true}, {"reply", "Built it."}, {"errors", Json::array()}, {"description", "It files invoices."},
          {"verified", true}, {"attempts", 1}},
         {""}},
        {"a question gets the reply only",
         [](auto& p) { p.push_text(Role::Design, R"({"reply":"It runs at nine.","workflow":null})"); },
         200,
         {{"ok", true}, {"reply", "It runs at nine."}, {"workflow", nullptr}, {"errors", Json::array()},
          {"description", ""}, {"verified", true}, {"attempts", 1}},
         {""}},
        {"rejected twice, accepted the third time",
         [](auto& p) {
             // Each note speaks of the attempt just before it: call 2 hears "no delivery", while
             // call 3 hears only "wrong trigger". Earlier reasons are not carried along.
             graph_round(p, "one", false, "no delivery");
             graph_round(p, "two", false, "wrong trigger");
             graph_round(p, "three", true, "fits");
         },
         200,
         {{"ok", true}, {"reply", "three"}, {"verified", true}, {"attempts", 3}},
         {"", rejected(1, "no delivery"), rejected(2, "wrong trigger")}},
        {"rejected three times gives up with the third graph",
         [](auto& p) {
             // The result belongs to the last attempt: reply "three", description "Third." and
             // only the third reason in `errors`. The answer is still ok with status 200, and
             // `verified` is what tells that the check failed.
             graph_round(p, "one", false, "a");
             graph_round(p, "two", false, "b");
             graph_round(p, "three", false, "still no delivery", "Third.");
         },
         200,
         {{"ok", true}, {"reply", "three"}, {"description", "Third."},
          {"errors", Json::array({"graph self-check did not pass after 3 attempts: still no delivery"})},
          {"verified", false}, {"attempts", 3}},
         {"", rejected(1, "a"), rejected(2, "b")}},
        {"prose three times is unreadable",
         [](auto& p) {
             // No describer or verifier replies are queued, because an unreadable answer yields no
             // graph to explain or judge.
             for (int i = 0; i < 3; ++i)
                 p.push_text(Role::Design, "I would rather talk about it.");
         },
         200,
         {{"ok", false}, {"reply", ""},
          {"error", "assistant returned unparseable JSON: I would rather talk about it."},
          {"errors", Json::array({"assistant returned unparseable JSON: I would rather talk about it."})},
          {"description", ""}, {"verified", false}, {"attempts", 3}},
         {"", kUnreadable, kUnreadable}},
        {"prose, then a verified graph",
         [](auto& p) {
             // The unreadable answer uses up an attempt, so the graph accepted next reports
             // attempts 2.
             p.push_text(Role::Design, "thinking...");
             graph_round(p, "ok now", true, "fits");
         },
         200,
         {{"ok", true}, {"reply", "ok now"}, {"verified", true}, {"attempts", 2}},
         {"", kUnreadable}},
        {"a failed designing call in attempt 2 answers 502",
         [](auto& p) {
             // The provider error ends the loop at once: a third attempt would add a designing
             // call, and the two notes allow only two. The graph from attempt 1 does not turn this
             // into a 200.
             graph_round(p, "one", false, "a");
             p.push_error(Role::Design, 401, "invalid api key");
         },
         502,
         {{"ok", false}, {"error", "LLM call failed: HTTP 401: invalid api key"}},
         {"", rejected(1, "a")}},
        {"a failing describer fails the check",
         [](auto& p) {
             // A failed describer call leaves the description empty, and an empty summary is
             // rejected before the verifier model is asked. That is why no verifier reply is
             // scripted and why the note gives the describer as the reason.
             for (int i = 0; i < 3; ++i) {
                 p.push_text(Role::Design, test::fenced_answer("r", test::small_graph()));
                 p.push_error(Role::Describe, 401, "invalid api key");
             }
         },
         200,
         {{"ok", true}, {"description", ""}, {"verified", false}, {"attempts", 3}},
         {"", rejected(1, "describer returned no summary"), rejected(2, "describer returned no summary")}},
    };
    for (const auto& c : cases) {
        // A new world per row, so leftover replies and recorded calls cannot reach the next one.
        test::AssistantWorld world;
        c.script(world.provider);
        auto answer = run(world, {{"user", "file my invoices and tell me"}});
        EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body.dump();
        // Failure answers have other members, so the order is checked here only for successful
        // ones.
        if (c.status == 200 && answer.body["ok"] == true) {
            EXPECT_EQ(keys(answer.body), kGraphKeys) << c.label;
        }
        // Indexing a missing member gives null, so a row that expects null, such as `workflow` for
        // a question, relies on the key check above to prove that the member is there.
        for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
            EXPECT_EQ(answer.body[it.key()], it.value()) << c.label << ": " << it.key();
        // The description is also stored inside the returned graph, and both copies must agree. A
        // null workflow is skipped.
        if (answer.body.contains("workflow") && answer.body["workflow"].is_object()) {
            EXPECT_EQ(answer.body["workflow"]["description"], answer.body["description"]) << c.label;
        }

        auto designs = world.provider.calls(Role::Design);
        // Must stop the test on a mismatch, since the loop below indexes `notes` by designing
        // call.
        ASSERT_EQ(designs.size(), c.notes.size()) << c.label;
        // The expected prompt is built by the same functions the assistant offers, with create
        // mode and no open graph, so between the calls of one row only the note may differ.
        const std::string office = assistant_office_context(*world.app, "ws1");
        for (size_t i = 0; i < designs.size(); ++i) {
            EXPECT_EQ(designs[i].system(), assistant_system_prompt("ws1", office, false, "", c.notes[i]))
                << c.label << ": designing call " << i + 1;
        }
    }
}

TEST(AssistantLoop, UnreadableAnswerKeysInOrder)
{
    test::AssistantWorld world;
    for (int i = 0; i < 3; ++i)
        world.provider.push_text(Role::Design, "no json");
    auto answer = run(world, {{"user", "x"}});
    // `error` sits between `reply` and `errors`, and there is no `workflow` member at all, not
    // even a null one.
    EXPECT_EQ(keys(answer.body),
              (std::vector<std::string>{"ok", "reply", "error", "errors", "description", "verified", "attempts"}));
}

// The empty chat is refused before any request goes out, so a provider with nothing scripted is
// enough.
TEST(AssistantLoop, NoMessagesNoModelCall)
{
    test::AssistantWorld world;
    auto answer = run(world, {});
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body.dump(), R"({"ok":false,"error":"messages required"})");
    EXPECT_TRUE(world.provider.calls().empty());
}

TEST(AssistantLoop, WindowOfTwelveAndRoles)
{
    test::AssistantWorld world;
    world.provider.push_text(Role::Design, R"({"reply":"r","workflow":null})");
    std::vector<AssistantMessage> chat;
    // Odd messages are the assistant's and even ones the user's, except that m10 is "system" and
    // m12 is "tool". Both fall inside the window, so their roles are put to the test.
    for (int i = 0; i < 20; ++i)
        chat.push_back({i % 2 ? "assistant" : (i == 10 ? "system" : (i == 12 ? "tool" : "user")),
                        "m" + std::to_string(i)});
    run(world, chat);
    auto design = world.provider.calls(Role::Design).at(0).body["messages"];
    // One system prompt plus the last twelve of twenty messages.
    ASSERT_EQ(design.size(), 13u);
    EXPECT_EQ(design[0]["role"], "system");
    for (int i = 0; i < 12; ++i) {
        // The window starts at message 20 - 12 = 8, so i = 0 maps to m8 and i = 11 to m19. The
        // roles "system" and "tool" of m10 and m12 must arrive as "user".
        int n = i + 8;
        EXPECT_EQ(design[i + 1]["content"], "m" + std::to_string(n));
        EXPECT_EQ(design[i + 1]["role"], n % 2 ? "assistant" : "user") << n;
    }
}

TEST(AssistantLoop, EditModeShowsTheOpenGraphAndTheFallbackReplyIsPersian)
{
    test::AssistantWorld world;
    Json graph = test::small_graph("meeting", "Meeting");
    // The empty reply is what brings in the fallback text checked below.
    world.provider.push_text(Role::Design, test::fenced_answer("", graph));
    world.provider.push_text(Role::Describe, "جلسه را تنظیم می‌کند.");
    world.provider.push_text(Role::Verify, test::verdict(true, "ok"));
    // The user's message sits between two assistant messages, so code that simply took the last or
    // the first message would pick the wrong request.
    auto answer = run(world, {{"assistant", "hello"}, {"user", "جلسه را هم اضافه کن"}, {"assistant", "?"}}, graph);
    const std::string office = assistant_office_context(*world.app, "ws1");
    // Edit mode is on and the open graph appears in the prompt indented by two spaces.
    EXPECT_EQ(world.provider.calls(Role::Design).at(0).system(),
              assistant_system_prompt("ws1", office, true, graph.dump(2), ""));
    EXPECT_EQ(answer.body["reply"], fallback_assistant_reply("جلسه را هم اضافه کن", graph));
    // The count of 2 comes from the two nodes of small_graph. The escape is a zero-width
    // non-joiner, written out because it cannot be seen in the text.
    EXPECT_TRUE(answer.body["reply"].get<std::string>().starts_with("گردش\u200cکار «Meeting» با 2 گره"));
    // The verifier is asked about the user's last request, not the assistant's.
    EXPECT_TRUE(world.provider.calls(Role::Verify).at(0).user().starts_with("USER REQUEST:\nجلسه را هم اضافه کن\n"));

    // No nodes: create mode, and the graph is not shown.
    test::AssistantWorld other;
    other.provider.push_text(Role::Design, R"({"reply":"r","workflow":null})");
    // A graph object is passed, but its node list is empty, and that alone selects create mode.
    block_on(run_workflow_assistant(other.app, "ws1", {{"user", "x"}}, Json::parse(R"({"id":"a","nodes":[]})"),
                                    other.recorder.pause()));
    EXPECT_EQ(other.provider.calls(Role::Design).at(0).system(),
              assistant_system_prompt("ws1", assistant_office_context(*other.app, "ws1"), false, "", ""));
}

// With no user message there is no request to judge, so the check passes without a model call and
// the first graph is accepted.
TEST(AssistantLoop, OnlyAssistantMessagesPassTheCheckWithoutAVerifier)
{
    test::AssistantWorld world;
    world.provider.push_text(Role::Design, test::fenced_answer("made", test::small_graph()));
    world.provider.push_text(Role::Describe, "It files invoices.");
    auto answer = run(world, {{"assistant", "earlier"}});
    EXPECT_EQ(answer.body["verified"], true);
    EXPECT_EQ(answer.body["attempts"], 1);
    EXPECT_TRUE(world.provider.calls(Role::Verify).empty());
}

}  // namespace
}  // namespace pelunox::workflow_assistant
