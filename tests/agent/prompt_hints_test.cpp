// The hint blocks around the system prompt and the goal context.

#include <fstream>

#include <gtest/gtest.h>

#include "agent/prompt/prompt_hints.hpp"
#include "app/app_state.hpp"
#include "services/turn_services.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::prompt {
namespace {

// Checks the text builders that add to an agent's prompt: language detection, the MCP tool, skill,
// channel and persona blocks, and the short goal transcript. Most tests pass literal values and
// compare exact ends or fragments, so spacing and line breaks are part of what is pinned. The
// language and channel tests also go through an app built on a temporary directory, where the
// result depends on what is stored there.
TEST(PromptHints, PersianLanguage)
{
    // Surrounding spaces and case do not count, so " Fa-IR " matches as "fa" does. The lone "f"
    // and the empty string must stay false.
    for (auto [lang, persian] : std::vector<std::pair<std::string, bool>>{
             {" Fa-IR ", true}, {"fa", true}, {"FA-ir", true}, {"farsi", true}, {"f", false}, {"en", false}, {"", false}})
        EXPECT_EQ(language_is_persian(lang), persian) << lang;

    test::TempDir dir;
    auto app = ::pelunox::test::plugged_app(dir.path());
    EXPECT_FALSE(user_language_is_persian(*app));
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next check reads it. The config directory must already exist, since ofstream does
    // not create one.
    std::ofstream(dir.path() / "config" / "auth.json") << R"({"email": "a@b", "language": " Fa-IR "})";
    EXPECT_TRUE(user_language_is_persian(*app));
    // Opening the file again truncates it. Text that does not parse must read as "not Persian"
    // instead of throwing, and the same app object must notice the change.
    std::ofstream(dir.path() / "config" / "auth.json") << "not json";
    EXPECT_FALSE(user_language_is_persian(*app));
}

TEST(PromptHints, McpBlock)
{
    EXPECT_EQ(mcp_tools_system_hint({}), "");
    // The properties stand as b, then a, on purpose: the hint must list them in schema order, so a
    // sorted listing would give (a, b) and fail.
    std::vector<llm::ToolDef> tools = {
        {"mcp_docs_search", "Search the docs.", Json::parse(R"({"type":"object","properties":{"b":{},"a":{}}})")},
        {"mcp_docs_ping", "Ping.", Json::parse(R"({"type":"object","properties":{}})")},
    };
    const std::string hint = mcp_tools_system_hint(tools);
    EXPECT_TRUE(hint.starts_with("\n\nYou also have access to the following MCP (Model Context Protocol) tools"));
    // A tool without parameters is listed by its bare name, with no empty parentheses.
    EXPECT_TRUE(hint.ends_with("exact parameter names):\n- mcp_docs_search(b, a) — Search the docs.\n"
                               "- mcp_docs_ping — Ping.\n"));
}

TEST(PromptHints, SkillsBlock)
{
    EXPECT_EQ(skill_tools_system_hint({}), "");
    std::vector<Json> skills = {
        Json::parse(R"({"name":"slides","status":"installed","description":")" + std::string(200, 'd') +
                    R"(","interactive":"true"})"),
        Json::parse(R"({"name":"notes","description":"Take notes."})"),
    };
    std::string hint = skill_tools_system_hint(skills);
    // The 200-character description is cut to 120, and the line break right after it shows that no
    // ellipsis is added.
    EXPECT_NE(hint.find("\n- slides [installed] — " + std::string(120, 'd') + "\n"), std::string::npos);
    EXPECT_NE(hint.find("\n- notes [] — Take notes.\n"), std::string::npos);
    // The slides entry holds the string "true", which does not count as interactive; only the
    // boolean set below brings the closing paragraph.
    EXPECT_EQ(hint.find("Interactive skills"), std::string::npos);
    EXPECT_EQ(hint.find("skill_load"), std::string::npos);  // the unified skill tool only
    skills[1]["interactive"] = true;
    EXPECT_TRUE(skill_tools_system_hint(skills).ends_with(
        "\nInteractive skills can embed a live widget in the chat via skill(operation='embed'); the user can "
        "interact with it and their actions arrive back as new user messages.\n"));
}

TEST(PromptHints, ChannelsBlock)
{
    const std::string none = channels_system_hint(kNoChannelsText);
    EXPECT_TRUE(none.starts_with("\n\n=== CONNECTED CHANNELS ===\nEach channel below is callable"));
    EXPECT_TRUE(none.ends_with("at any time.\nNo channels are connected right now.\n===\n"));

    const std::string with_interface = channels_system_hint(
        "- tg-1 (connector: telegram, title: \"Team\")\n    interface send_message: sends a message");
    EXPECT_TRUE(with_interface.ends_with("attempting a login yourself.\n"));
    EXPECT_NE(with_interface.find("\n===\nCONNECTED-APP RULE: every channel above"), std::string::npos);

    // The rule depends on the listing's text, so the word "interface" inside a title is enough to
    // bring it, while the same line titled "t" does not.
    const std::string title_only = channels_system_hint("- x (connector: web, title: \"interface z\")");
    EXPECT_NE(title_only.find("CONNECTED-APP RULE"), std::string::npos);
    EXPECT_EQ(channels_system_hint("- x (connector: web, title: \"t\")").find("CONNECTED-APP RULE"),
              std::string::npos);

    test::TempDir dir;
    // An app with nothing connected must give the same block as the fixed no-channels text.
    EXPECT_EQ(channels_system_hint(*::pelunox::test::plugged_app(dir.path())), none);
}

TEST(PromptHints, PersonaBlock)
{
    EXPECT_EQ(persona_override_block("plan", "primary", "  Think first.\n"),
              "\n=== ACTIVE PERSONA (you switched to 'plan' — mode: primary — via switch_persona; these directives "
              "apply NOW and override your original ones) ===\nThink first.\n===");
    // Empty directives still keep their own line, which leaves a blank one between the two
    // markers.
    EXPECT_TRUE(persona_override_block("p", "m", "").ends_with("===\n\n==="));
}

// g++ 12 takes the steps moved while the vector grows for unset ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(PromptHints, GoalContext)
{
    using S = MemoryStep;
    MemorySteps steps = {
        S::Task{"Fix the build", {}},
        S::Action{1, "Thought", "x = 1", "ok", false, "", {}},
        S::Action{2, "It is fixed.", "", "", true, "", {}},
        S::Summary{"older"},
    };
    // The action with code and the summary leave no line; the task and the action flagged true
    // become the two speakers.
    EXPECT_EQ(format_goal_context(steps, 6), "User: Fix the build\nAssistant: It is fixed.");
    // An empty task keeps its "User: " label, whereas a blank answer is dropped whole.
    EXPECT_EQ(format_goal_context({S::Task{"", {}}}, 6), "User: ");
    EXPECT_EQ(format_goal_context({S::Action{1, "   ", "", "", true, "", {}}}, 6), "");
    // Four tasks, then six actions with code. A limit of 6 covers just the actions, so the result
    // is empty; filtering before counting would have let the "old" tasks through.
    MemorySteps ten(4, S::Task{"old", {}});
    for (int i = 0; i < 6; ++i)
        ten.push_back(S::Action{static_cast<uint64_t>(i), "t", "code()", "o", false, "", {}});
    EXPECT_EQ(format_goal_context(ten, 6), "");
    // Text is cut at 400 characters, so 401 is the shortest input that shows the ellipsis.
    EXPECT_EQ(format_goal_context({S::Task{std::string(401, 'a'), {}}}, 6), "User: " + std::string(400, 'a') + "…");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace pelunox::agent::prompt
