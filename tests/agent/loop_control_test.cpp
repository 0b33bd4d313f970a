// Repetition control, controller verdicts and the working-memory renderers.

#include <gtest/gtest.h>

#include "agent/agent_config.hpp"
#include "agent/agent_text.hpp"
#include "agent/controller_review.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run_parts.hpp"
#include "core/text/utf8.hpp"
#include "loop_harness_test.hpp"

namespace pelunox::agent::testing {
namespace {

// Checks how a turn is kept from looping, from the small text functions up to control_step.
// parse_review turns a controller's answer into a Review, and apply_review turns that into a
// message for the model and a wrap-up flag. step_signature reduces a step to a comparable string,
// which LoopTracker counts within a window. The ControlStep tests join these through
// ControlFixture, whose tracker and counters live on between calls, so the order of the calls and
// their step numbers matter there. The renderer tests fix what the controller and the compaction
// budget see of the working memory.
TEST(ParseReview, ReadsTheVerdict)
{
    struct Case {
        const char* answer;
        Review expected;
    };
    // Keywords count only in upper case. STOP needs its colon to be a verdict, whereas STEER works
    // without one and falls back to a default instruction when nothing follows. Extra colons and
    // spaces before the reason are dropped, so "STOP::: twice" gives "twice". When STOP or STEER
    // comes first, a later COMPLETE is just part of its text.
    const Case cases[] = {
        {"COMPLETE", Review::Complete{}},
        {"  COMPLETE\n", Review::Complete{}},
        {"- COMPLETE", Review::Complete{}},
        {"CONTINUE", Review::Continue{}},
        {"", Review::Continue{}},
        {"complete", Review::Continue{}},
        {"STOP", Review::Continue{}},
        {"STOP: looping on the same file", Review::Stop{"looping on the same file"}},
        {"STOP:", Review::Stop{"no progress toward the goal"}},
        {"STOP::: twice", Review::Stop{"twice"}},
        {"STEER: run the tests", Review::Steer{"run the tests"}},
        {"STEER run the tests", Review::Steer{"run the tests"}},
        {"STEER", Review::Steer{"Get back on track toward the goal."}},
        // A verdict is read as a verdict: a negated or longer word is not COMPLETE.
        {"NOT COMPLETE", Review::Continue{}},
        {"The goal is INCOMPLETE.", Review::Continue{}},
        {"The work is not COMPLETE yet", Review::Continue{}},
        {"CONTINUE \u2014 the goal is INCOMPLETE", Review::Continue{}},
        {"STOP: goal not COMPLETE", Review::Stop{"goal not COMPLETE"}},
        {"STEER: not COMPLETE yet, run the tests", Review::Steer{"not COMPLETE yet, run the tests"}},
        {"Verdict: COMPLETE", Review::Complete{}},
        {"I think the agent should STOP: it keeps failing", Review::Stop{"it keeps failing"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_review(c.answer), c.expected) << "answer: " << c.answer;
}

TEST(ApplyReview, TextsAndWrapUp)
{
    bool wrap = false;
    EXPECT_EQ(apply_review(Review::Continue{}, 7, wrap), std::nullopt);
    EXPECT_FALSE(wrap);
    EXPECT_EQ(apply_review(Review::Steer{"do x"}, 7, wrap), "CONTROLLER (after step 7): do x");
    EXPECT_FALSE(wrap);
    auto stop = apply_review(Review::Stop{"looping"}, 3, wrap);
    EXPECT_TRUE(wrap);
    EXPECT_EQ(*stop,
              "CONTROLLER (after step 3): The task appears to be stuck \u2014 looping. Stop all further tool calls "
              "and provide your best final answer now, summarizing what was accomplished and what remains. Do not "
              "take any more actions.");
    // Stop left the flag true; without this reset the last check would pass even if Complete never
    // set it.
    wrap = false;
    EXPECT_TRUE(apply_review(Review::Complete{}, 3, wrap)->starts_with("GOAL ACHIEVED: The goal you were given"));
    EXPECT_TRUE(wrap);
}

MemoryStep code_step(uint64_t n, std::string code, std::string obs)
{
    return MemoryStep::Action{n, "", std::move(code), std::move(obs), false, "", {}};
}

// Call ids come from the position (c0, c1). The observations may be fewer than the calls, which
// several tests use to get a call without a result.
MemoryStep tool_step(uint64_t n, std::vector<std::pair<std::string, std::string>> calls,
                     std::vector<std::string> observations)
{
    MemoryStep::ToolCalls t;
    t.step = n;
    for (size_t i = 0; i < calls.size(); ++i)
        t.tool_calls.push_back(llm::ToolCallRef::make("c" + std::to_string(i), calls[i].first, calls[i].second));
    t.observations = std::move(observations);
    return t;
}

TEST(StepSignature, Forms)
{
    EXPECT_EQ(loop_control::step_signature(code_step(2, "ls  -la\n", "a b")), "code:ls-la->ab");
    // Letter case counts, white space does not.
    EXPECT_NE(loop_control::step_signature(code_step(2, "LS -la", "ab")),
              loop_control::step_signature(code_step(2, "ls -la", "ab")));
    // Only the first 100 characters of the observation count.
    std::string long_obs(100, 'x');
    // The two observations differ only in their 101st character, which is past the cut, so the
    // signatures are equal.
    EXPECT_EQ(loop_control::step_signature(code_step(2, "f()", long_obs + "1")),
              loop_control::step_signature(code_step(2, "f()", long_obs + "2")));
    MemoryStep final_action = MemoryStep::Action{2, "", "final_answer('x')", "", true, "", {}};
    EXPECT_EQ(loop_control::step_signature(final_action), std::nullopt);
    // Blank code gives no signature even though there is an observation, so such a step cannot
    // count as a repetition.
    EXPECT_EQ(loop_control::step_signature(code_step(2, "  ", "x")), std::nullopt);
    // Native calls: order of the calls does not matter; pairs up to the shorter list.
    auto a = tool_step(2, {{"read_file", "{\"path\": \"a\"}"}, {"grep", "{}"}}, {"A", "G"});
    // Besides the swapped order, the path argument is written without the space after the colon.
    // Both steps still match, because the arguments are compared in a compact form and the pairs
    // are sorted, which puts grep before read_file.
    auto b = tool_step(3, {{"grep", "{}"}, {"read_file", "{\"path\":\"a\"}"}}, {"G", "A"});
    EXPECT_EQ(loop_control::step_signature(a), loop_control::step_signature(b));
    EXPECT_EQ(loop_control::step_signature(a), "grep:{}->G & read_file:{\"path\":\"a\"}->A");
    EXPECT_EQ(loop_control::step_signature(MemoryStep::UserMessage{"x"}), std::nullopt);
    // normalize_sig removes Unicode white space and keeps 160 characters.
    EXPECT_EQ(normalize_sig("a\u00a0b\u3000c\td"), "abcd");
    EXPECT_EQ(utf8_char_count(normalize_sig(std::string(300, 'y'))), 160u);
}

TEST(LoopTracker, CountsWithinTheWindow)
{
    LoopTracker t;
    EXPECT_EQ(t.record("A", 6), 1u);
    EXPECT_EQ(t.record("B", 6), 1u);
    EXPECT_EQ(t.record("A", 6), 2u);
    EXPECT_EQ(t.record("A", 6), 3u);  // not consecutive, still three
    t.steered_signature = "A";
    // The window now holds A, B, A, A, B, so B counts 2, the new entry included.
    EXPECT_EQ(t.record("B", 6), 2u);
    EXPECT_EQ(t.steered_signature, std::nullopt);  // a different signature clears it
    // Six C's fill the window of 6 and push out each earlier entry, so the next A counts only
    // itself.
    for (int i = 0; i < 6; ++i)
        t.record("C", 6);
    EXPECT_EQ(t.record("A", 6), 1u);  // the old A's left the window
}

TEST(HistoryText, RenderersAndBudget)
{
    MemorySteps steps;
    steps.push_back(MemoryStep::Task{"Fix it", {}});
    steps.push_back(MemoryStep::Action{1, "  ", "run()", "ok", false, "", {}});
    steps.push_back(tool_step(2, {{"read_file", "{\"path\": \"a\"}"}, {"grep", "{}"}}, {"content"}));
    steps.push_back(MemoryStep::UserMessage{"note"});
    // The blank model text, the grep call without an observation and the user message leave no
    // line.
    EXPECT_EQ(loop_control::format_history_text(steps),
              "User: Fix it\nAction: run()\nResult: ok\nTool read_file: content");
    EXPECT_EQ(loop_control::recent_steps_summary(steps, 6),
              "step 1 [code]: run() -> ok\nstep 2 [tool]: read_file {\"path\":\"a\"} -> content");
    // A reasoning-only step still gives a line.
    MemorySteps r{MemoryStep::Action{4, "", "", "", false, "thinking", {}}};
    EXPECT_EQ(loop_control::recent_steps_summary(r, 6), "step 4 [code]:  -> ");

    // keep_recent_steps: the newest step always enters; the walk stops at the first that does not fit.
    auto big = [](uint64_t n, size_t chars) {
        // "User: " + the task, never cut: 6 characters of prefix.
        return MemoryStep::Task{std::string(chars - 6, static_cast<char>('a' + n)), {}};
    };
    // The walk goes from newest to oldest: 10000 + 10000 fits in 24000, a third 10000 would not.
    // The result keeps the original order, so its first task is the second one, filled with 'a' +
    // 2 = 'c'.
    MemorySteps three{big(1, 10000), big(2, 10000), big(3, 10000)};
    auto kept = loop_control::keep_recent_steps(three, 24000);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].get_if<MemoryStep::Task>()->task[0], 'c');
    // The newest step takes 20000 and the user message gives no text, so both enter; 10000 more
    // would make 30000.
    MemorySteps mixed{big(1, 10000), MemoryStep::UserMessage{"u"}, big(2, 20000)};
    kept = loop_control::keep_recent_steps(mixed, 24000);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].is<MemoryStep::UserMessage>());
    // One step of 30000 is over the budget but stays, so a non-empty history never comes back
    // empty.
    EXPECT_EQ(loop_control::keep_recent_steps(MemorySteps{big(1, 30000)}, 24000).size(), 1u);
    // 14000 + 10000 is exactly 24000, which still fits; the line break that would join the two is
    // not charged.
    EXPECT_EQ(loop_control::keep_recent_steps(MemorySteps{big(1, 14000), big(2, 10000)}, 24000).size(), 2u);
    EXPECT_TRUE(loop_control::keep_recent_steps({}, 24000).empty());
}

// The count the compaction test and its budgets use is the character count
// of the text they would otherwise write: at every cut (a text just under,
// at and just over its limit, in one- and multi-byte characters), for blank
// and skipped parts, for tool calls without an observation, for steps that
// give no line, for a stray continuation byte, and for lists and one step.
TEST(HistoryText, CountingMatchesTheWrittenText)
{
    // Here n counts units, not bytes: 1500 units of a four-byte character are 6000 bytes, so a
    // byte count in place of a character count would show up.
    auto repeat = [](std::string_view unit, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += unit;
        return s;
    };
    std::vector<MemorySteps> cases;
    for (size_t n : {1499u, 1500u, 1501u})
        for (std::string_view unit : {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"})
            cases.push_back({MemoryStep::Action{1, repeat(unit, n), "", repeat(unit, n), true, "", {}}});
    // The cut for code lies at 800 characters, unlike the 1500 used for the model's text and the
    // observation above.
    for (size_t n : {799u, 800u, 801u})
        cases.push_back({MemoryStep::Action{1, "", repeat("\xE2\x9C\x93", n), "", false, "", {}}});
    // Observations of native tool calls have their own cut, at 1200 characters.
    for (size_t n : {1199u, 1200u, 1201u})
        cases.push_back({tool_step(1, {{"read_\xC3\xA9", "{}"}}, {repeat("x", n)})});
    cases.push_back({MemoryStep::Task{repeat("\xC3\xA9", 5000), {}}});
    cases.push_back({MemoryStep::Action{1, " \t\n", "code", "out", true, "", {}}});
    cases.push_back({MemoryStep::Action{1, "said", " ", "  ", false, "", {}}});
    cases.push_back({tool_step(1, {{"a", "{}"}, {"b", "{}"}}, {"only one"})});
    cases.push_back({MemoryStep::UserMessage{"u"}, MemoryStep::Summary{"s"}, MemoryStep::ProviderBlocks{1, {}}});
    cases.push_back({MemoryStep::Task{"\x80\x80 stray", {}}});
    cases.push_back({});
    // A mixed list checks the line breaks between rendered lines, which must be counted only where
    // a step really gives a line.
    cases.push_back({MemoryStep::Task{"Fix it", {}}, MemoryStep::Action{1, "  ", "run()", "ok", false, "", {}},
                     tool_step(2, {{"read_file", "{}"}, {"grep", "{}"}}, {"content", repeat("y", 1300)}),
                     MemoryStep::UserMessage{"note"}, MemoryStep::Task{"", {}}});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loop_control::history_text_chars(cases[i]),
                  utf8_char_count(loop_control::format_history_text(cases[i])));
        // The overload for one step must agree with rendering a list that holds just that step.
        for (const auto& step : cases[i])
            EXPECT_EQ(loop_control::history_text_chars(step),
                      utf8_char_count(loop_control::format_history_text(MemorySteps{step})));
    }
}

TEST(Parts, StampingAndToolErrors)
{
    Json tool = {{"type", "tool"}, {"id", "tool-1-0"}, {"name", "read_file"}};
    EXPECT_EQ(tag_part(tool, "build").dump(),
              R"({"type":"tool","id":"tool-1-0","name":"read_file","agent":"build","tool":"read_file"})");
    Json q = {{"type", "question"}, {"kind", "ask"}};
    EXPECT_EQ(tag_part(q, "a")["tool"], "ask_user");
    // A result part has no name here, so the tool is taken from the call in its code.
    Json result = {{"type", "tool_result"}, {"code", "x = run_bash(command='ls')"}};
    EXPECT_EQ(tag_part(result, "a")["tool"], "run_bash");
    // A part that already names an agent keeps it, and a retry part gets no tool, so it comes back
    // unchanged.
    Json retry = {{"type", "retry"}, {"id", "retry"}, {"agent", "other"}};
    EXPECT_EQ(tag_part(retry, "a"), retry);

    EXPECT_TRUE(args::is_tool_error("  Error: boom"));
    // A non-zero exit code marks an error even when normal output comes before it.
    EXPECT_TRUE(args::is_tool_error("ran\nexit code: 2"));
    EXPECT_FALSE(args::is_tool_error(""));
    EXPECT_FALSE(args::is_tool_error("Agent interrupted."));
    EXPECT_FALSE(args::is_tool_error("all good"));
}

TEST(Config, GatewayAndTruncation)
{
    // Surrounding spaces, letter case and the path with its trailing slash do not affect the
    // match.
    EXPECT_TRUE(is_pelunox_base(" https://API.pelunox.app/v1/ "));
    // The host is compared as a whole, so a longer name that merely begins with it does not match.
    EXPECT_FALSE(is_pelunox_base("https://api.pelunox.app.evil.com"));
    EXPECT_FALSE(is_pelunox_base(""));
    AgentConfig c;
    EXPECT_FALSE(c.is_pelunox_gateway());
    // The limit counts characters and the ellipsis comes on top: three characters cut to 2 give
    // two plus the mark. Text exactly at the limit is left alone.
    EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
    EXPECT_EQ(truncate_chars("abc", 3), "abc");
    // Byte 2 falls inside the two-byte é, so the prefix backs up to the one byte of "a" rather
    // than split the character.
    EXPECT_EQ(utf8_prefix_bytes("a\u00e9", 2), "a");
}

// control_step over a turn whose controller is the scripted provider.
struct ControlFixture : TurnFixture {
    // A goal is set because control_step does not ask the controller when it is empty.
    ControlFixture() : turn(context(), {}) { turn.goal.set("Make the tests pass."); }

    // Drives one control_step to its end on an event loop of its own. co_spawn only queues the
    // coroutine; io.run() does the work and returns when nothing is left, so it must come before
    // f.get(), which would otherwise wait forever. An exception from the coroutine is rethrown by
    // get().
    Review control(const MemoryStep& s, uint64_t n)
    {
        asio::io_context io;
        auto f = asio::co_spawn(io, control_step(turn, s, "summary", tracker, steer_count, stall_reason, n),
                                asio::use_future);
        io.run();
        return f.get();
    }

    AgentRun turn;
    LoopTracker tracker;
    uint64_t steer_count = 0;
    std::optional<std::string> stall_reason;
};

TEST(ControlStep, RepetitionSteersThenStops)
{
    ControlFixture f;
    auto same = code_step(2, "f()", "same");
    EXPECT_EQ(f.control(same, 1), Review::Continue{});  // step 1: never recorded
    EXPECT_TRUE(f.tracker.recent_signatures.empty());
    EXPECT_EQ(f.control(same, 2), Review::Continue{});
    EXPECT_EQ(f.control(same, 3), Review::Continue{});
    // Recording began at step 2, so steps 2, 3 and 4 give the counts 1, 2 and 3. The third
    // occurrence steers, and the fourth, at step 5, stops.
    Review steer = f.control(same, 4);
    ASSERT_TRUE(steer.is<Review::Steer>());
    EXPECT_EQ(steer.get_if<Review::Steer>()->instruction,
              "You are repeating the same action (\"code:f()->same\"). Stop repeating it and try a genuinely "
              "different approach, or give your best answer now.");
    EXPECT_EQ(f.control(same, 5),
              Review::Stop{"the agent repeated the same action 4 times in a row without making progress"});
    EXPECT_EQ(f.stall_reason, "the agent repeated the same action 4 times in a row without making progress");
    // The controller was asked only for the two steps without repetition.
    EXPECT_EQ(f.provider.controller_requests().size(), 2u);
}

TEST(ControlStep, ControllerSteersFourTimesThenStops)
{
    ControlFixture f;
    // The answers are queued in order, one for each of the steps 2 to 8 below.
    for (auto v : {"STEER: a", "STEER: b", "CONTINUE", "STEER: c", "STEER: d", "STEER: e", "STEER: f"})
        f.provider.controller(v);
    std::vector<Review> got;
    // Each step has different code, so no signature repeats and the controller's verdict alone
    // decides. Starting at 2 makes got[i] the review of step i + 2.
    for (uint64_t n = 2; n <= 8; ++n)
        got.push_back(f.control(code_step(n, "step" + std::to_string(n) + "()", "ok"), n));
    EXPECT_EQ(got[0], Review::Steer{"a"});
    EXPECT_EQ(got[2], Review::Continue{});
    // CONTINUE at got[2] put the count back to zero, so c, d and e are corrections 1 to 3 and
    // still go through, though e is the fifth overall. The next one, f, is the fourth in a row and
    // becomes a Stop.
    EXPECT_EQ(got[5], Review::Steer{"e"});
    EXPECT_EQ(got[6], Review::Stop{"the agent kept drifting off the goal after multiple controller corrections"});
    // The controller saw the goal, the step count and the summary.
    auto req = f.provider.controller_requests().front();
    std::string prompt = messages_of(req).back().at("content");
    EXPECT_NE(prompt.find("GOAL: Make the tests pass."), std::string::npos);
    EXPECT_NE(prompt.find("The agent has taken 2 steps so far."), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("- CONTINUE if it is making reasonable progress or the goal is not yet met."));
}

TEST(ControlStep, NoControllerWithoutGoalOrOnFailure)
{
    ControlFixture f;
    f.turn.goal.set("");
    EXPECT_EQ(f.control(code_step(2, "a()", "x"), 2), Review::Continue{});
    EXPECT_EQ(f.provider.controller_requests().size(), 0u);
    // A controller that cannot answer counts as Continue (and resets the count).
    f.turn.goal.set("g");
    // Starts from a non-zero count so that the reset to 0 can be seen.
    f.steer_count = 2;
    f.provider.server.on_request([](const Received&) { return Reply::json(500, "{}"); });
    EXPECT_EQ(f.control(code_step(3, "b()", "x"), 3), Review::Continue{});
    EXPECT_EQ(f.steer_count, 0u);
}

}  // namespace
}  // namespace pelunox::agent::testing
