// Whole turns in which the model acts by writing code: tools called from
// code, observations fed back, final_answer ending the turn, output that is
// not well-formed code, prose answers told apart from code, and the guard of
// the turn applying to code as to native calls.

#include <gtest/gtest.h>

#include "code_fixture_test.hpp"
#include "guard/guard.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {
namespace {

TEST(CodeTurn, ToolsCalledFromCodeFeedTheNextStepAndFinalAnswerEndsTheTurn)
{
    CodeTurnFixture f;
    std::ofstream(f.work() / "notes.txt") << "hello notes\n";
    f.provider.step(code_reply("text = read_file('notes.txt')\nprint(text)\nout = run_bash('echo from-shell')\n"
                               "print(out)"));
    f.provider.step(code_reply("final_answer(\"The notes say hello.\")", "Now I can answer."));
    AgentRun turn(f.code_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The notes say hello.");

    // The second request carries the observation of the first code action.
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(request_mentions(steps[1], "Execution logs:"));
    EXPECT_TRUE(request_mentions(steps[1], "hello notes"));
    EXPECT_TRUE(request_mentions(steps[1], "from-shell"));

    // Stored: the first step's code with its output, then the answer.
    auto results = f.parts_of("tool_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["id"], "tool-1");
    EXPECT_EQ(results[0]["title"], "Bash Output");
    EXPECT_NE(results[0]["output"].get<std::string>().find("from-shell"), std::string::npos);
    EXPECT_EQ(results[0]["agent"], "build");
    auto texts = f.parts_of("text");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back()["id"], "text-2");
    EXPECT_EQ(texts.back()["text"], "The notes say hello.");
    // Both code-action steps stored the usage of the turn so far.
    EXPECT_GE(f.usage_writes(), 2u);
    EXPECT_EQ(f.persistence->last_usage()->input, 200u);

    // Working memory: one action record per step, the last one final.
    auto memory = turn.memory->get();
    std::vector<MemoryStep::Action> actions;
    for (const auto& m : memory)
        if (auto a = m.get_if<MemoryStep::Action>())
            actions.push_back(*a);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_FALSE(actions[0].is_final);
    EXPECT_TRUE(actions[1].is_final);
}

TEST(CodeTurn, AFailingCodeActionIsObservedAndTheInterpreterStaysUsable)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("print('partial')\nprint(missing_name)"));
    f.provider.step(code_reply("final_answer(str(40 + 2))"));
    AgentRun turn(f.code_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "42");
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(request_mentions(steps[1], "Execution error: Code execution error: Name 'missing_name' is not defined"));
    EXPECT_NE(turn.interpreter, nullptr);
}

TEST(CodeTurn, MalformedOutputIsRecovered)
{
    CodeTurnFixture f;
    std::ofstream(f.work() / "notes.txt") << "recovered notes\n";
    // A tool call written as JSON instead of code, then code that does not
    // parse, then a proper answer.
    f.provider.step(step_reply(R"({"name": "read_file", "arguments": {"path": "notes.txt"}})"));
    f.provider.step(code_reply("print(\"unclosed\""));
    f.provider.step(code_reply("final_answer('fixed')"));
    AgentRun turn(f.code_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "fixed");
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(request_mentions(steps[1], "recovered notes"));
    EXPECT_TRUE(request_mentions(steps[2], "Execution error: "));
}

// Prose is told apart from code: a one-word answer is not run, and after the
// agent has acted, an answer ending in the punctuation of another script, a
// web address or a code fence is reviewed as a finished answer rather than
// failing as broken code.
TEST(CodeTurn, ProseAnswersAreNotTakenForCode)
{
    for (const std::string answer : {"Done", "42"}) {
        CodeTurnFixture f;
        f.provider.step(step_reply(answer));
        AgentRun turn(f.code_context(), {});
        auto r = f.run(turn);
        ASSERT_TRUE(r) << answer << ": " << r.error().message;
        EXPECT_EQ(*r, answer);
        EXPECT_TRUE(f.parts_of("tool_result").empty()) << answer;
    }

    struct Case {
        std::string prose;
        bool accepted;
    };
    const std::vector<Case> after_acting = {
        {"\u4efb\u52a1\u5df2\u5b8c\u6210\u3002", true},
        {"The report is published at https://example.com/report", true},
        {"Run this in your shell:\n```bash\nmake test\n```", true},
        {"Next I will look at the following:", false},
    };
    for (const auto& c : after_acting) {
        CodeTurnFixture f;
        f.provider.step(code_reply("x = 1"));
        f.provider.step(step_reply(c.prose));
        f.provider.controller("COMPLETE");
        AgentRun turn(f.code_context(), {});
        auto r = f.run(turn);
        if (c.accepted) {
            ASSERT_TRUE(r) << c.prose << ": " << r.error().message;
            EXPECT_EQ(*r, c.prose);
        } else {
            ASSERT_FALSE(r) << c.prose;
            EXPECT_TRUE(r.error().message.starts_with("Your code snippet is invalid")) << r.error().message;
        }
    }
}

TEST(CodeTurn, AFirstStepThatNarratesAPlanIsSentBackToAct)
{
    CodeTurnFixture f;
    f.provider.step(step_reply("Let me use read_file to look at the notes first."));
    f.provider.step(code_reply("final_answer('read')"));
    AgentRun turn(f.code_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "read");
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(request_mentions(steps[1], "You narrated a plan but did NOT execute it"));
}

TEST(CodeTurn, TheGuardOfTheTurnAppliesToCode)
{
    CodeTurnFixture f;
    // Outside the workspace and the temporary folder (which counts as
    // no one's).
    pelunox::test::TempDir far(pelunox::test::outside_the_temp_folder());
    auto outside = far.path() / "secret.txt";
    std::ofstream(outside) << "top secret\n";
    f.provider.step(code_reply("print(run_bash('cat " + outside.string() + "'))\nprint(write_file('" +
                               outside.string() + "', 'overwritten'))"));
    f.provider.step(code_reply("final_answer('tried')"));
    AgentRunContext c = f.code_context();
    f.base_tools->guard = std::make_shared<const guard::Guard>();
    f.base_tools->guard_policy = guard::Policy::parse("deny");
    AgentRun turn(std::move(c), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    auto results = f.parts_of("tool_result");
    ASSERT_EQ(results.size(), 1u);
    std::string output = results[0]["output"];
    EXPECT_EQ(output.find("top secret"), std::string::npos) << output;
    EXPECT_EQ(pelunox::test::read_text(outside), "top secret\n");
}

TEST(CodeTurn, SidePanelTabsFromCode)
{
    CodeTurnFixture f;
    f.provider.step(code_reply("opened = sidebar_tab('open', app='browser', kind='text', content='The otter report.', "
                               "title='Report')\nprint(opened)\nprint(sidebar_tab('list'))"));
    f.provider.step(code_reply("final_answer('shown')"));
    AgentRun turn(f.code_context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(request_mentions(steps[1], "Content snapshot:\\nThe otter report."));
    EXPECT_TRUE(request_mentions(steps[1], "Open tabs (1):"));
    EXPECT_FALSE(request_mentions(steps[1], "not available in this build"));
    auto tabs = *f.state->app_tabs().lock();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    EXPECT_EQ(tabs.tabs[0].title, "Report");
}

}  // namespace
}  // namespace pelunox::agent::testing
