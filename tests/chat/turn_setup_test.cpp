// The set-up decisions of a turn over stored messages: plan follow-up,
// reuse of the previous reply's agent, the first-turn test, the goal text,
// the images of the attachments, the run configuration and its endpoint.

#include <gtest/gtest.h>

#include "chat/turn_setup.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::chat;

namespace {

// The defaults describe a user message or a reply with no recorded agent or mode. The queued mark
// comes last, so a test that sets it must pass the two empty strings before it.
models::Message msg(std::string id, std::string role, std::string content, std::string agent = "",
                    std::string mode = "", bool queued = false)
{
    models::Message m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.content = std::move(content);
    m.agent = std::move(agent);
    m.mode = std::move(mode);
    m.queued = queued;
    return m;
}

}  // namespace

TEST(TurnSetup, PlanFollowUpLooksAtTheNewestEarlierReplyOnly)
{
    struct Case {
        const char* name;
        std::vector<models::Message> messages;
        bool expected;
    };
    // The stored mode decides, not the agent: the second case has no agent and still counts as a
    // plan. In the fourth, a2 is the newest earlier reply and is a build, so the plan in a1 no
    // longer matters. A plan made up only of white space counts as none.
    std::vector<Case> cases = {
        {"plan with text", {msg("a1", "assistant", "The plan.", "plan", "plan"), msg("me", "assistant", "")}, true},
        {"own message skipped",
         {msg("a1", "assistant", "x", "", "plan"), msg("me", "assistant", "", "", "build")},
         true},
        {"blank plan", {msg("a1", "assistant", " \n ", "plan", "plan"), msg("me", "assistant", "")}, false},
        {"newer build reply wins",
         {msg("a1", "assistant", "p", "", "plan"), msg("a2", "assistant", "b", "", "build")},
         false},
        {"mode is exact", {msg("a1", "assistant", "p", "", "Plan")}, false},
        {"no reply", {msg("u1", "user", "hi")}, false},
    };
    // "me" is the id of the turn's own reply, which must not be taken for an earlier one.
    for (const auto& c : cases)
        EXPECT_EQ(plan_follow_up(c.messages, "me"), c.expected) << c.name;
}

TEST(TurnSetup, PreviousChoiceReusesOnlyAKnownNamedAgent)
{
    test::TempDir dir;
    // A persona known only from a file in this folder. Its mode is "plan" while the stored reply
    // below says "debug", so the test shows which of the two is reused.
    test::write_text(dir.path() / "ai" / "agents" / "writer.md", "---\nname: writer\nmode: plan\n---\n");
    struct Case {
        const char* name;
        std::vector<models::Message> messages;
        AgentChoice expected;
    };
    // The reused mode is the one stored with the reply, so writer comes back with "debug". In the
    // third case a3 is passed over for its blank mode and a2 for the agent "auto", which leaves
    // a1. An unknown agent drops the stored mode too: "gone" with "plan" gives build and build.
    std::vector<Case> cases = {
        {"built-in reused", {msg("a1", "assistant", "", "plan", "plan")}, {"plan", "plan"}},
        {"persona file reused", {msg("a1", "assistant", "", "writer", "debug")}, {"writer", "debug"}},
        {"auto and blank skipped",
         {msg("a1", "assistant", "", "debug", "debug"), msg("a2", "assistant", "", "auto", "build"),
          msg("a3", "assistant", "", "plan", " ")},
         {"debug", "debug"}},
        {"unknown agent falls back", {msg("a1", "assistant", "", "gone", "plan")}, {"build", "build"}},
        {"own message ignored", {msg("me", "assistant", "", "plan", "plan")}, {"build", "build"}},
    };
    for (const auto& c : cases) {
        // The last argument is the root under which the persona files are looked up; without the
        // file written above, "writer" would be as unknown as "gone".
        auto got = previous_choice(c.messages, "me", dir.path());
        EXPECT_EQ(got.agent, c.expected.agent) << c.name;
        EXPECT_EQ(got.mode, c.expected.mode) << c.name;
    }
}

TEST(TurnSetup, FirstTurnIgnoresTheTurnsOwnMessages)
{
    // The user message that started the turn and the empty reply "me" are both the turn's own, so
    // nothing earlier is left and it is the first.
    EXPECT_TRUE(first_turn({msg("u1", "user", "Build a shop"), msg("me", "assistant", "")}, "me"));
    EXPECT_FALSE(first_turn({msg("u0", "user", "hi"), msg("a0", "assistant", "hello"), msg("u1", "user", "go"),
                             msg("me", "assistant", "")},
                            "me"));
    // A queued message is not the turn's own: the newest non-queued one is.
    auto queued = std::vector{msg("u1", "user", "first"), msg("me", "assistant", ""),
                              msg("u2", "user", "later", "", "", true)};
    // The result is an index into the list. The newest user message is at 2 but is queued, so the
    // one at 0 is taken.
    EXPECT_EQ(current_user_message(queued), 0u);
    // With u1 and "me" set aside, the queued u2 remains. It counts as another message, so the turn
    // is not a first one.
    EXPECT_FALSE(first_turn(queued, "me"));
    // Only a queued message is there, so no message belongs to a running turn and the result is
    // empty, not index 0.
    EXPECT_EQ(current_user_message({msg("u2", "user", "x", "", "", true)}), std::nullopt);
}

TEST(TurnSetup, GoalText)
{
    // The expected texts are built from the constants the code uses, so a new wording passes while
    // a changed order or blank line fails.
    const std::string note = "\n\n" + std::string(kPlanFollowUpNote);
    const std::string preamble = std::string(kSecretaryPreamble) + "\n\n";
    struct Case {
        const char* name;
        GoalInputs in;
        std::string expected;
    };
    // Fields left out are false or empty. The preamble needs all of these at once: the secretary
    // agent, a request by the user, no channel and no memory session. The full order is preamble,
    // goal, plan note, file context, with a blank line between them.
    std::vector<Case> cases = {
        {"plain", {.goal = "Do it", .agent = "build"}, "Do it"},
        {"plan note", {.goal = "Go", .plan_note = true, .agent = "build"}, "Go" + note},
        {"secretary order", {.goal = "Call Ali", .agent = "secretary", .user_request = true}, preamble + "Call Ali"},
        {"secretary with channel", {.goal = "x", .agent = "secretary", .user_request = true, .has_channel = true}, "x"},
        {"secretary memory session",
         {.goal = "x", .agent = "secretary", .user_request = true, .memory_session = true},
         "x"},
        // Who started the turn decides, not how its text begins: a delegated
        // or inbound text that looks like a plain order gets no preamble, and
        // the user's own message keeps it whatever it starts with.
        {"not the user's message", {.goal = "Call Ali", .agent = "secretary"}, "Call Ali"},
        {"user text looking inbound", {.goal = "New inbound message from Sara", .agent = "secretary", .user_request = true},
         preamble + "New inbound message from Sara"},
        {"file context last", {.goal = "Read", .plan_note = true, .agent = "build", .file_context = "=== F ==="},
         "Read" + note + "\n\n=== F ==="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(goal_text(c.in), c.expected) << c.name;
}

TEST(TurnSetup, ImageUrlsOfAttachments)
{
    // Either spelling of the key works, but a dataUrl that is not a string drops the entry even
    // with a good data_url beside it. The kind must match in case, and an entry that is no object
    // is passed over without an error.
    std::vector<Json> attachments = {
        {{"kind", "image"}, {"dataUrl", "data:a"}},
        {{"kind", "image"}, {"data_url", "data:b"}},
        {{"kind", "image"}, {"dataUrl", 5}, {"data_url", "data:c"}},
        {{"kind", "file"}, {"dataUrl", "data:d"}},
        {{"kind", "Image"}, {"dataUrl", "data:e"}},
        "data:f",
    };
    EXPECT_EQ(image_urls(attachments), (std::vector<std::string>{"data:a", "data:b"}));
}

TEST(TurnSetup, RunConfigurationSwitches)
{
    struct Case {
        const char* name;
        TurnArgs args;
        TurnShape shape;
        // The expected switches, in the order the rows below list them after the shape.
        bool plan, debug, computer, memory_tool, memory_manager;
    };
    auto args = [](models::Surface s, bool image, bool memory) {
        TurnArgs a;
        a.surface = s;
        a.image_input = image;
        a.enabled_memory = memory;
        return a;
    };
    using S = models::Surface;
    // Image input turns computer use on only while memory is disabled. The memory tool does not
    // follow the memory setting alone: it is off on the desktop although memory is enabled, and on
    // for the web surface or a memory session. Only a memory session also makes the run a memory
    // manager.
    std::vector<Case> cases = {
        {"build on desktop", args(S::desktop, false, true), {.mode = "build"}, false, false, false, false, false},
        {"debug", args(S::desktop, false, true), {.mode = "debug"}, false, true, false, false, false},
        {"plan exact", args(S::desktop, false, true), {.mode = "Plan"}, false, false, false, false, false},
        {"plan", args(S::desktop, false, true), {.mode = "plan"}, true, false, false, false, false},
        {"images with memory", args(S::desktop, true, true), {.mode = "build"}, false, false, false, false, false},
        {"images without memory", args(S::desktop, true, false), {.mode = "build"}, false, false, true, false, false},
        {"web surface", args(S::web, false, true), {.mode = "build"}, false, false, false, true, false},
        {"memory session", args(S::desktop, false, true), {.mode = "build", .memory_session = true}, false, false,
         false, true, true},
    };
    for (const auto& c : cases) {
        auto cfg = make_agent_config(c.args, c.shape, {});
        EXPECT_EQ(cfg.plan_mode, c.plan) << c.name;
        EXPECT_EQ(cfg.debug_mode, c.debug) << c.name;
        EXPECT_EQ(cfg.computer_use, c.computer) << c.name;
        EXPECT_EQ(cfg.memory_on, c.memory_tool) << c.name;
        EXPECT_EQ(cfg.memory_manager, c.memory_manager) << c.name;
        // The step limit is the same in every row, whatever the mode or surface.
        EXPECT_EQ(cfg.max_steps, 200u) << c.name;
    }
}

// The turn's endpoint: kind, model, key and base URL from the turn's own
// arguments; only the effort format comes from the model's stored entry.
TEST(TurnSetup, TurnEndpoint)
{
    TurnArgs args;
    // Spaces and capitals are there to be cleaned up: the endpoint must report the kind as
    // "openai".
    args.provider = " OpenAI ";
    args.model = "m1";
    args.api_key = "sk-turn";
    // Ends in a slash on purpose: the path is joined with exactly one slash, giving
    // /v1/chat/completions.
    args.api_base = "http://127.0.0.1:9/v1/";

    // Kind, URL and key all differ from the turn's own, so a value taken from the record by
    // mistake would show in the checks below.
    models::Provider record;
    record.name = "anthropic";
    record.base_url = "https://elsewhere.example";
    record.api_key = "sk-record";
    // Both entries have the same effort format and differ only by id. In the second case just m0
    // is stored, so code that took an entry without comparing ids would give the wrong format.
    models::Model other, own;
    other.id = "m0";
    other.effort_format = "chat_template_kwargs";
    own.id = "m1";
    own.effort_format = "chat_template_kwargs";

    struct Case {
        const char* name;
        std::optional<models::Provider> record;
        llm::EffortFormat format;
    };
    models::Provider with_own = record, without_own = record;
    with_own.models = {other, own};
    without_own.models = {other};
    // With no record, or none for m1, the format falls back to ReasoningEffort; only the stored
    // entry of m1 itself changes it.
    std::vector<Case> cases = {
        {"no record", std::nullopt, llm::EffortFormat::ReasoningEffort},
        {"model not in the record", without_own, llm::EffortFormat::ReasoningEffort},
        {"model in the record", with_own, llm::EffortFormat::ChatTemplateKwargs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        llm::ModelEndpoint e = turn_endpoint(args, c.record);
        EXPECT_EQ(e.format, llm::WireFormat::OpenAi);
        EXPECT_EQ(e.provider_kind, "openai");
        EXPECT_EQ(e.url, "http://127.0.0.1:9/v1/chat/completions");
        EXPECT_EQ(e.model, "m1");
        EXPECT_EQ(e.api_key, std::optional<std::string>("sk-turn"));
        EXPECT_EQ(e.effort_format, c.format);
        // Effort and thinking are the turn's per-call choices, not the endpoint's.
        EXPECT_EQ(e.reasoning_effort, std::nullopt);
        EXPECT_FALSE(e.thinking);
    }

    // The configuration must carry the endpoint on as it was built, including the format that came
    // from the record.
    auto cfg = make_agent_config(args, {.mode = "build"}, turn_endpoint(args, with_own));
    EXPECT_EQ(cfg.endpoint.effort_format, llm::EffortFormat::ChatTemplateKwargs);
    EXPECT_EQ(cfg.model, "m1");
}
