// Request message assembly: the history layer per working-memory step, the
// system and closing messages.

#include <gtest/gtest.h>

#include "agent/step/step_messages.hpp"
#include "step_fixture.hpp"

namespace pelunox::agent::testing {
namespace {

using S = MemoryStep;
using llm::ToolCallRef;

// role: content [tool_calls ids] (tool_call_id) {reasoning|signature} <images>
std::string describe(const llm::ChatRequestMessage& m)
{
    std::string out = m.role + ": " + m.content;
    if (m.tool_calls) {
        out += " [";
        for (const auto& c : *m.tool_calls)
            out += c.id + ",";
        out += "]";
    }
    if (m.tool_call_id)
        out += " (" + *m.tool_call_id + ")";
    if (m.reasoning)
        out += " {" + *m.reasoning + (m.reasoning_signature ? "|" + *m.reasoning_signature : "") + "}";
    if (!m.images.empty())
        out += " <" + std::to_string(m.images.size()) + ">";
    if (m.provider_blocks)
        out += " blocks=" + std::to_string(m.provider_blocks->size());
    return out;
}

std::vector<std::string> describe_all(const MemorySteps& steps)
{
    std::vector<std::string> out;
    for (const auto& m : render_history(steps))
        out.push_back(describe(m));
    return out;
}

TEST(StepMessages, HistoryPerStepKind)
{
    const std::vector<std::string> img{"data:image/png;base64,AAAA"};
    struct Case {
        const char* name;
        MemorySteps steps;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"task with images", {S::Task{"Do it", img}}, {"user: New task:\nDo it <1>"}},
        {"user message, also empty", {S::UserMessage{"hi"}, S::UserMessage{""}}, {"user: hi", "user: "}},
        {"summary", {S::Summary{"sum"}}, {"user: [Previous conversation summary — keep this context]:\nsum"}},
        {"provider blocks", {S::ProviderBlocks{1, {Json::object()}}, S::ProviderBlocks{2, {}}}, {"assistant:  blocks=1"}},
        {"action", {S::Action{1, "Thought", "x", "out", false, "why", {}}},
         {"assistant: Thought {why}", "user: Observation:\nout"}},
        {"action with signed reasoning", {S::Action{1, "Thought", "x", "out", false, "why", {}, "sig-a"}},
         {"assistant: Thought {why|sig-a}", "user: Observation:\nout"}},
        {"action without text", {S::Action{1, "", "x", "out", false, "", {}}}, {"user: Observation:\nout"}},
        {"final action", {S::Action{1, "Done.", "", "obs", true, "", {}}}, {"assistant: Done."}},
        {"action with screenshots only", {S::Action{1, "t", "x", "", false, " ", img}},
         {"assistant: t", "user: Observation:\n[Screenshot(s) from your last action are attached.] <1>"}},
        {"action with nothing after", {S::Action{1, "t", "x", "", false, "", {}}}, {"assistant: t"}},
        // Every call is answered, also the one whose result never came.
        {"tool calls, one result missing",
         {S::ToolCalls{1, "", {ToolCallRef::make("a", "run_bash", "{}"), ToolCallRef::make("b", "git", "{}"),
                              ToolCallRef::make("c", "fs", "{}")},
                       {"r1", "r2"}, "  \n", {}}},
         {"assistant:  [a,b,c,]", "tool: r1 (a)", "tool: r2 (b)", std::string("tool: ") + std::string(kMissingToolResult) + " (c)"}},
        {"tool calls with images",
         {S::ToolCalls{1, "Looking", {ToolCallRef::make("a", "computer", "{}")}, {"shot"}, "r", img, "sig-t"}},
         {"assistant: Looking [a,] {r|sig-t}", "tool: shot (a)",
          "user: [Screenshot(s) returned by the tool calls above are attached — use them to see the current screen / "
          "page state. computer_* coordinates refer to the latest attached screen screenshot.] <1>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_all(c.steps), c.messages);
    }
}

TEST(StepMessages, ToolResultCap)
{
    const std::string big(30'000, 'x');
    MemorySteps steps = {S::ToolCalls{1, "", {ToolCallRef::make("a", "read_file", "{}"),
                                              ToolCallRef::make("b", "run_bash", "{}")},
                                      {big, big}, "", {}},
                         S::Action{2, "t", "c", big, false, "", {}}};
    auto messages = render_history(steps);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[1].content, big);
    const std::string note =
        "\n\n[... output truncated by the context guard: 6000 more chars omitted. Re-run the tool with narrower "
        "parameters, or read the relevant part (read_file offset/limit, browser(operation='snapshot'), "
        "fs(operation='search')) to see the rest ...]";
    EXPECT_EQ(messages[2].content, std::string(24'000, 'x') + note);
    EXPECT_EQ(messages[4].content, "Observation:\n" + std::string(24'000, 'x') + note);
}

TEST(StepMessages, DateBlock)
{
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 21;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_wday = 5;
    t.tm_gmtoff = 12600;
    const std::string block = date_block(t);
    EXPECT_TRUE(block.starts_with("\nCURRENT DATE AND TIME (authoritative, use this instead of your training data):\n"
                                  "  Gregorian: 2025-03-21 09:05:07 Friday (ISO 2025-03-21T09:05:07+0330)\n"
                                  "  Jalali (Persian): 1404/01/01 09:05:07 — "))
        << block;
    EXPECT_TRUE(block.ends_with("]\n"));
}

TEST(StepMessages, LayersOfARequest)
{
    StepFixture f;
    auto run = f.make_run(f.config_for("openai"));
    auto empty = run->build_messages_parts({}, {});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].role, "system");
    EXPECT_TRUE(empty[0].content.starts_with("IDENTITY: You are the AI assistant of this application."));
    EXPECT_TRUE(empty[0].content.ends_with("\n\n=== CONNECTED CHANNELS ===\nEach channel below is callable through "
                                           "the ONE unified `channel` tool: channel(operation=\"call\", channel=<id>, "
                                           "interface=<name>, args={...}) and channel(operation=\"send\", "
                                           "channel=<id>, to=<recipient>, text=<text>). Use "
                                           "channel(operation=\"list\") for the full JSON contract at any time.\n"
                                           "No channels are connected right now.\n===\n"));
    EXPECT_NE(empty[0].content.find("  Working directory: /work/project\n"), std::string::npos);
    EXPECT_EQ(empty[1].role, "user");
    EXPECT_TRUE(empty[1].content.starts_with("\nCURRENT DATE AND TIME (authoritative"));

    run->ctx.auto_persona->set(AutoPersona{"plan", "primary", " Plan first. "});
    auto with_persona = build_messages(*run, {S::Task{"Go", {}}});
    ASSERT_EQ(with_persona.size(), 3u);
    EXPECT_EQ(with_persona[1].content, "New task:\nGo");
    EXPECT_TRUE(with_persona[2].content.ends_with(
        "\n=== ACTIVE PERSONA (you switched to 'plan' — mode: primary — via switch_persona; these directives apply "
        "NOW and override your original ones) ===\nPlan first.\n==="));
}

}  // namespace
}  // namespace pelunox::agent::testing
