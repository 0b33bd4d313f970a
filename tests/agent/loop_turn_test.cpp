// Whole turns against the scripted provider: final answers, native tool
// calls with their results fed back, repetition control and the task
// controller, retries on a replaced clock, step limit and wrap-up.

#include <gtest/gtest.h>

#include "agent/controller_review.hpp"
#include "gated_clock_test.hpp"
#include "interrupt_support_test.hpp"
#include "loop_harness_test.hpp"

namespace pelunox::agent::testing {
namespace {

const char* kEmptyAnswer =
    "The task completed, but the model returned an empty final answer. Send a follow-up message if you'd like me "
    "to continue.";

TEST(Turn, FinalAnswerByToolCall)
{
    TurnFixture f;
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "  Done.  "}, {"status", "warning"}}}}, "I know it."));
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "  Done.  ");  // untrimmed
    EXPECT_EQ(turn.ctx.run_status->get(), "warning");
    auto parts = f.persistence->parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].dump(), R"({"type":"reasoning","id":"reasoning-1","text":"I know it."})");
    EXPECT_EQ(parts[1].dump(), R"({"type":"text","id":"text-1","text":"  Done.  "})");
    EXPECT_EQ(f.persistence->last_usage()->input, 100u);
    // The goal was inferred once and stored for the session's next turn.
    EXPECT_EQ(f.provider.goal_requests().size(), 1u);
    EXPECT_EQ(turn.goal.get(), "Finish the user's task.");
    EXPECT_EQ(f.goals->get().at("s1"), "Finish the user's task.");
    // The working memory holds the task; the final answer adds nothing.
    auto mem = turn.memory->get();
    ASSERT_EQ(mem.size(), 1u);
    EXPECT_EQ(mem[0].get_if<MemoryStep::Task>()->task, "Do the task.");
}

TEST(Turn, ProseHeldAtAMarkersStartIsShownWithinItsLimit)
{
    TurnFixture f;
    PartWatch parts(f.state->events);
    // The provider stops after prose that may still become the code marker.
    Reply reply = step_reply("Let me see <co", {{"final_answer", {{"answer", "Done."}}}});
    reply.hold_before(1);
    f.provider.step(std::move(reply));
    auto turn = std::make_unique<AgentRun>(f.context(), MemorySteps{});
    TurnLoopThread loop;
    auto done = asio::co_spawn(loop.io, turn->run("Go.", {}), asio::use_future);
    ASSERT_TRUE(f.provider.server.wait_held(20s));
    ASSERT_TRUE(wait_until([&] { return parts.count(text_delta_with("Let me see")) >= 1; }, 20s));
    const auto shown = std::chrono::steady_clock::now();
    // Shown while the provider still holds the rest: 50 ms, and room for a
    // loaded machine.
    ASSERT_TRUE(wait_until([&] { return parts.count(text_delta_with("<co")) >= 1; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - shown, 1s);
    f.provider.server.go_on();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Done.");
}

TEST(Turn, FinalAnswerFallbacks)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"blank answer takes the text", step_reply("All set.", {{"final_answer", {{"answer", "  "}}}}), "All set."},
        {"arguments not JSON, no text", raw_call_reply("final_answer", "{not json"), kEmptyAnswer},
        {"marker in the reasoning", step_reply("", {}, "Thinking.\nfinal_answer(\"Forty-two\")"), "Forty-two"},
        {"empty marker answer", step_reply("", {}, "final_answer(\"\")"), kEmptyAnswer},
        {"marker in the prose", step_reply("Here it is. final_answer(\"42\")"), "42"},
        {"prose answer", step_reply("Hello! How can I help you today?"), "Hello! How can I help you today?"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture f;
        f.provider.step(c.reply);
        AgentRun turn(f.context(), {});
        auto r = f.run(turn);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.expected);
        auto parts = f.persistence->parts();
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back()["text"], c.expected);
    }
}

TEST(Turn, NativeToolCallsAreFedBack)
{
    TurnFixture f;
    std::ofstream(f.dir.path() / "work" / "a.txt") << "alpha";
    f.provider.step(step_reply("Reading both.", {{"read_file", {{"path", "a.txt"}}}, {"write_file", {{"path", "b.txt"}, {"content", "beta"}}}}));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "b.txt written"}}}}));
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "b.txt written");

    // The second request answers each call with its own tool message.
    auto requests = f.provider.step_requests();
    ASSERT_EQ(requests.size(), 2u);
    auto results = tool_messages(requests[1]);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["tool_call_id"], "call_0");
    EXPECT_EQ(results[0]["content"], "alpha");
    EXPECT_EQ(results[1]["content"], "Wrote b.txt");

    // Stored: narration, two completed tool parts, the diff; then the answer.
    auto parts = f.persistence->parts();
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts[0]["id"], "text-1");
    EXPECT_EQ(parts[1]["id"], "tool-1-0");
    EXPECT_EQ(parts[1]["state"], "complete");
    EXPECT_EQ(parts[1]["output"], "alpha");
    EXPECT_EQ(parts[2]["id"], "tool-1-1");
    EXPECT_EQ(parts[3]["type"], "file_diff");
    EXPECT_EQ(parts[3]["id"], "diff-1");
    EXPECT_EQ(parts[3]["agent"], "build");

    auto mem = turn.memory->get();
    const auto* calls = mem[1].get_if<MemoryStep::ToolCalls>();
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->step, 1u);
    EXPECT_EQ(calls->observations, (std::vector<std::string>{"alpha", "Wrote b.txt"}));
}

// ---- reasoning passed back (Anthropic thinking with its signature) ----

Reply anthropic_text(const std::string& text)
{
    return Reply::json(200, Json{{"id", "msg_0"},
                                 {"type", "message"},
                                 {"role", "assistant"},
                                 {"content", {{{"type", "text"}, {"text", text}}}},
                                 {"model", "m"},
                                 {"stop_reason", "end_turn"},
                                 {"usage", {{"input_tokens", 5}, {"output_tokens", 5}}}}
                                .dump());
}

// A streamed Anthropic answer: a thinking block (signed when a signature is
// given) when there is thinking, then one tool call.
Reply anthropic_step(const std::string& thinking, const std::string& signature, const Call& call)
{
    auto block_event = [](const char* type, size_t index, Json body) {
        Json e = {{"type", type}, {"index", index}};
        for (auto& [k, v] : body.items())
            e[k] = v;
        return e.dump();
    };
    std::vector<std::string> events = {
        Json{{"type", "message_start"},
             {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()},
                          {"model", "m"}, {"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}}}}
            .dump()};
    size_t index = 0;
    if (!thinking.empty()) {
        events.push_back(block_event("content_block_start", index,
                                     {{"content_block", {{"type", "thinking"}, {"thinking", ""}}}}));
        events.push_back(block_event("content_block_delta", index,
                                     {{"delta", {{"type", "thinking_delta"}, {"thinking", thinking}}}}));
        if (!signature.empty())
            events.push_back(block_event("content_block_delta", index,
                                         {{"delta", {{"type", "signature_delta"}, {"signature", signature}}}}));
        events.push_back(block_event("content_block_stop", index, Json::object()));
        ++index;
    }
    events.push_back(block_event(
        "content_block_start", index,
        {{"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", call.name}, {"input", Json::object()}}}}));
    events.push_back(block_event("content_block_delta", index,
                                 {{"delta", {{"type", "input_json_delta"}, {"partial_json", call.args.dump()}}}}));
    events.push_back(block_event("content_block_stop", index, Json::object()));
    events.push_back(Json{{"type", "message_delta"},
                          {"delta", {{"stop_reason", "tool_use"}}},
                          {"usage", {{"output_tokens", 10}}}}
                         .dump());
    events.push_back(Json{{"type", "message_stop"}}.dump());
    return Reply::anthropic_sse(events);
}

// The provider answers in the Anthropic format: the goal as plain text, the
// steps from `steps` in order.
void script_anthropic(ProviderScript& provider, std::vector<Reply> steps)
{
    auto queue = std::make_shared<std::deque<Reply>>(steps.begin(), steps.end());
    auto mu = std::make_shared<std::mutex>();
    provider.server.on_request([queue, mu](const Received& r) {
        if (r.body.find("You are watching an AI agent helping a user") != std::string::npos)
            return anthropic_text("Finish the user's task.");
        std::lock_guard lock(*mu);
        if (queue->empty())
            return Reply::json(500, R"({"error":{"message":"no scripted step"}})");
        Reply next = std::move(queue->front());
        queue->pop_front();
        return next;
    });
}

TEST(Turn, ReasoningGoesBackWithTheToolCallsItCameWith)
{
    const std::string thought = "I should read a.txt first.";
    const Call read = {"read_file", {{"path", "a.txt"}}};
    const Call answer = {"final_answer", {{"answer", "alpha"}}};
    struct Case {
        const char* name;
        std::string wire;
        std::string reasoning;
        // The step-1 assistant message of the second request, as expected.
        std::function<void(const Json& assistant)> check;
    };
    const std::vector<Case> cases = {
        {"anthropic: thinking block with its signature", "anthropic", thought,
         [&](const Json& a) {
             ASSERT_EQ(a["content"].size(), 2u);
             EXPECT_EQ(a["content"][0], (Json{{"type", "thinking"}, {"thinking", thought}, {"signature", "sig-1"}}));
             EXPECT_EQ(a["content"][1]["type"], "tool_use");
         }},
        // The provider signed the whole text; the part before a final-answer
        // marker goes back without the signature of the whole.
        {"anthropic: thinking cut at a final-answer marker", "anthropic", thought + "\nfinal_answer(\"x\")",
         [&](const Json& a) {
             ASSERT_EQ(a["content"].size(), 2u);
             EXPECT_EQ(a["content"][0], (Json{{"type", "thinking"}, {"thinking", thought}}));
         }},
        {"openai: reasoning_content, nothing signed", "openai", thought,
         [&](const Json& a) {
             EXPECT_EQ(a["reasoning_content"], thought);
             EXPECT_EQ(a["tool_calls"][0]["function"]["name"], "read_file");
             EXPECT_EQ(a.dump().find("signature"), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture f;
        std::ofstream(f.dir.path() / "work" / "a.txt") << "alpha";
        AgentRunContext ctx = f.context();
        ctx.config.thinking = true;
        if (c.wire == "anthropic") {
            ctx.config.endpoint = llm::resolve_endpoint(llm::LlmConfig{.provider = "anthropic",
                                                                       .model = "test-model",
                                                                       .api_key = "sk-test",
                                                                       .base_url = f.provider.server.url("")});
            script_anthropic(f.provider, {anthropic_step(c.reasoning, "sig-1", read), anthropic_step("", "", answer)});
        } else {
            f.provider.step(step_reply("", {read}, c.reasoning));
            f.provider.step(step_reply("", {answer}));
        }
        AgentRun turn(std::move(ctx), {});
        auto r = f.run(turn);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, "alpha");

        auto requests = f.provider.step_requests();
        ASSERT_EQ(requests.size(), 2u);
        const Json* assistant = nullptr;
        for (const auto& m : messages_of(requests[1]))
            if (m.value("role", "") == "assistant" && !assistant)
                assistant = &m;
        ASSERT_NE(assistant, nullptr);
        c.check(*assistant);
    }
}

TEST(Turn, ToolCallDetails)
{
    TurnFixture f;
    // A tool the turn does not offer, arguments that are not JSON, an
    // answered question, a browser call with a screenshot, a failing call.
    f.provider.step(step_reply("", {{"computer", {{"action", "click"}}}}));
    f.provider.step(raw_call_reply("read_file", "[1,2]"));
    f.provider.step(step_reply("", {{"ask_user", {{"question", "Go on?"}}}}));
    f.provider.step(step_reply("", {{"write_file", {{"path", "x"}, {"content", "1"}}},
                                    {"write_file", {{"path", "y"}, {"content", "2"}}}}));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "ok"}}}}));
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;

    auto parts = f.persistence->parts();
    auto find = [&](const std::string& id, const std::string& type = "tool") -> Json {
        for (const auto& p : parts)
            if (p.value("id", "") == id && p.value("type", "") == type)
                return p;
        return nullptr;
    };
    // Refused without running: the model's call reaches no tool.
    Json refused = find("tool-1-0");
    EXPECT_EQ(refused["state"], "error");
    EXPECT_TRUE(refused["output"].get<std::string>().starts_with("Error: the tool 'computer' is not available"));
    // [1,2] as input of the stored part; the tool saw the text itself.
    EXPECT_EQ(find("tool-2-0")["input"], Json::parse("[1,2]"));
    EXPECT_EQ(find("tool-2-0")["state"], "error");
    // ask_user: no tool part, the question part, and the continuation note.
    EXPECT_TRUE(find("tool-3-0").is_null());
    EXPECT_FALSE(find("q-1", "question").is_null());
    EXPECT_TRUE(request_mentions(f.provider.step_requests()[3], "The user answered your question."));
    // Two diffs of one step keep ids of their own.
    EXPECT_FALSE(find("diff-4", "file_diff").is_null());
    EXPECT_FALSE(find("diff-4-1", "file_diff").is_null());
    EXPECT_EQ(f.tools->executed.load(), 4);  // computer was never executed
}

// A loop detector that records what it is told and nudges from the third action on.
struct RecordingWatch : ActionLoopWatch {
    void record_action(const std::string& op, const Json&) override { actions.push_back(op); }
    void record_page_state(const std::string& url, const std::string& text, size_t length) override
    {
        pages.push_back({url, text.size(), length});
    }
    std::optional<std::string> get_nudge_message() const override
    {
        if (actions.size() >= 3)
            return "Heads up: repeated.";
        return std::nullopt;
    }
    std::vector<std::string> actions;
    std::vector<std::tuple<std::string, size_t, size_t>> pages;
};

TEST(Turn, BrowserCallsAreWatchedAndScreenshotsFedBack)
{
    TurnFixture f;
    auto watch = std::make_shared<RecordingWatch>();
    f.provider.step(step_reply("", {{"browser", {{"operation", "Snapshot"}}}, {"browser", {{"operation", "handoff"}}}}));
    f.provider.step(step_reply("", {{"browser", {{"operation", "click"}}}, {"browser", {{"operation", "read"}}}}));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "seen"}}}}));
    auto c = f.context();
    c.loop_detector = watch;
    c.config.headless_browser = true;
    AgentRun turn(c, {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    // Lower-cased operations; handoff is never recorded; pages only for reads.
    EXPECT_EQ(watch->actions, (std::vector<std::string>{"snapshot", "click", "read"}));
    ASSERT_EQ(watch->pages.size(), 2u);
    auto parts = f.persistence->parts();
    Json third;
    for (const auto& p : parts)
        if (p.value("id", "") == "tool-2-1")
            third = p;
    ASSERT_FALSE(third.is_null());
    EXPECT_EQ(third["output"], "Page: example\n\n[loop-watch] Heads up: repeated.");
    EXPECT_EQ(third["images"], Json::array({"data:image/png;base64,AAAA"}));
    // The next request carries the nudge and the screenshots.
    auto requests = f.provider.step_requests();
    EXPECT_TRUE(request_mentions(requests[2], "[loop-watch] Heads up: repeated."));
    EXPECT_TRUE(request_mentions(requests[2], "data:image/png;base64,AAAA"));
}

TEST(Turn, RepetitionIsSteeredThenStopped)
{
    TurnFixture f;
    std::ofstream(f.dir.path() / "work" / "a.txt") << "same";
    // Step 1 is never controlled; steps 2..4 repeat, 4 draws the steer.
    for (int i = 0; i < 5; ++i)
        f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}));
    f.provider.step(step_reply("I kept reading a.txt; it says same."));
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;

    auto requests = f.provider.step_requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_TRUE(request_mentions(requests[4], "CONTROLLER (after step 4): You are repeating the same action"));
    // Step 5 repeats the steered action: stop, wrap-up, and step 6 is the last.
    EXPECT_TRUE(request_mentions(requests[5], "The task appears to be stuck \u2014 the agent repeated the same action 4 "
                                              "times in a row without making progress"));
    EXPECT_EQ(*r, "I kept reading a.txt; it says same.");
    // The controller was asked for steps 2 and 3 only.
    EXPECT_EQ(f.provider.controller_requests().size(), 2u);
}

TEST(Turn, ControllerVerdictsSteerAndWrapUp)
{
    TurnFixture f;
    std::ofstream(f.dir.path() / "work" / "a.txt") << "x";
    f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}));
    f.provider.step(step_reply("", {{"write_file", {{"path", "b.txt"}, {"content", "1"}}}}));
    f.provider.step(step_reply("", {{"write_file", {{"path", "c.txt"}, {"content", "2"}}}}));
    f.provider.step(step_reply("", {{"read_file", {{"path", "b.txt"}}}}));
    f.provider.step(step_reply("All done: b.txt and c.txt exist.", {{"read_file", {{"path", "c.txt"}}}}));
    f.provider.controller("STEER: write c.txt next");         // after step 2
    f.provider.controller("The goal is NOT COMPLETE yet.");   // after step 3: read as Continue
    f.provider.controller("COMPLETE");                        // after step 4: wrap up
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    auto requests = f.provider.step_requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(request_mentions(requests[2], "CONTROLLER (after step 2): write c.txt next"));
    EXPECT_FALSE(request_mentions(requests[3], "GOAL ACHIEVED"));
    EXPECT_TRUE(request_mentions(requests[4], "GOAL ACHIEVED: The goal you were given has been satisfied."));
    // Step 5 ran as the last step: its calls ran and its prose closes the turn.
    EXPECT_EQ(*r, "All done: b.txt and c.txt exist.");
    EXPECT_EQ(f.provider.controller_requests().size(), 3u);
}

TEST(Turn, WrapUpMakesTheNextStepTheLast)
{
    TurnFixture f;
    std::ofstream(f.dir.path() / "work" / "a.txt") << "x";
    f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}));
    f.provider.step(step_reply("", {{"write_file", {{"path", "b.txt"}, {"content", "1"}}}}));
    f.provider.step(step_reply("", {{"read_file", {{"path", "b.txt"}}}}));  // the wrapped-up last step
    f.provider.controller("COMPLETE");
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    auto requests = f.provider.step_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(request_mentions(requests[2], "GOAL ACHIEVED: The goal you were given has been satisfied."));
    // The last step had no prose and no stall reason.
    EXPECT_EQ(*r, "The maximum number of steps for this task was reached. Review the work done above and tell me "
                  "how you'd like to continue.");
    auto parts = f.persistence->parts();
    EXPECT_EQ(parts.back().dump(), Json({{"type", "text"}, {"id", "text-3"}, {"text", *r}}).dump());
}

TEST(Turn, StepLimits)
{
    {
        TurnFixture f;
        AgentRun turn(f.context(0), {});
        auto r = f.run(turn);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "The task hit its step limit before producing a final answer. Please send a follow-up "
                      "message to continue.");
        EXPECT_TRUE(f.provider.step_requests().empty());
        EXPECT_EQ(f.provider.goal_requests().size(), 1u);
    }
    {
        // Limit 2: step 2 is the last one; its prose closes the turn.
        TurnFixture f;
        std::ofstream(f.dir.path() / "work" / "a.txt") << "x";
        f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}));
        f.provider.step(step_reply("Summary so far.", {{"read_file", {{"path", "a.txt"}}}}));
        AgentRun turn(f.context(2), {});
        auto r = f.run(turn);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "Summary so far.");
        // The last request carried the maximum-steps directive, the first did not.
        auto requests = f.provider.step_requests();
        EXPECT_NE(messages_of(requests[1]).back().dump(), messages_of(requests[0]).back().dump());
        EXPECT_EQ(f.provider.controller_requests().size(), 0u);
    }
}

TEST(Turn, TransientErrorsAreRetriedOnTheTurnClock)
{
    TurnFixture f;
    // The turn's clock moves only once the error of each failing attempt has
    // reached the turn (shown as its retry part), so that a slow stream is
    // never taken for a stalled one.
    PartWatch parts(f.state->events);
    auto clock = std::make_shared<GatedClock>([&] {
        auto failing = std::min<size_t>(f.provider.step_requests().size(), 2);
        return parts.count(part_of_type("retry")) >= failing;
    });
    f.clock = clock;
    f.provider.step(stream_error_reply("Server overloaded", "overloaded"));
    f.provider.step(stream_error_reply("Server overloaded", "overloaded"));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "made it"}}}}));
    AgentRun turn(f.context(), {});
    auto events = events::subscribe(f.state->events, "s1");
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "made it");
    std::vector<Json> retries;
    while (auto ev = events.try_next())
        if (ev->data["part"].value("type", "") == "retry")
            retries.push_back(ev->data["part"]);
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0]["attempt"], 1);
    EXPECT_EQ(retries[1]["attempt"], 2);
    EXPECT_EQ(retries[0]["code"], "overloaded");
    EXPECT_EQ(retries[0]["agent"], "build");
    EXPECT_TRUE(retries[0]["message"].get<std::string>().starts_with("Server overloaded"));
    // Two waits of 10 s on the turn's clock, not in real time.
    EXPECT_GE(clock->elapsed(), std::chrono::seconds(20));
    // The successful call is still step 1.
    EXPECT_EQ(f.persistence->parts().back()["id"], "text-1");
}

TEST(Turn, ModelErrorsEndTheTurnAndKeepTheUsage)
{
    TurnFixture f;
    std::ofstream(f.dir.path() / "work" / "a.txt") << "x";
    f.provider.step(step_reply("", {{"read_file", {{"path", "a.txt"}}}}, "", 300, 30));
    f.provider.step(stream_error_reply("Bad request", "invalid_request_error"));
    AgentRun turn(f.context(), {});
    auto r = f.run(turn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Bad request (invalid_request_error)");
    EXPECT_EQ(r.error().code, std::nullopt);
    EXPECT_EQ(f.persistence->last_usage()->input, 300u);
}

TEST(Turn, StallsAreRetriedThenGiveThePartialAnswer)
{
    TurnFixture f;
    // The turn's clock moves only once the text of the attempt in flight has
    // reached the turn (and is shown: the texts are longer than the tail the
    // stream parser holds back), so each stall is a real silence after real
    // text.
    PartWatch parts(f.state->events);
    f.clock = std::make_shared<GatedClock>([&] {
        return parts.count(text_delta_with("Partial answer")) >= f.provider.step_requests().size();
    });
    // Four mid-answer stalls: three retries, then the partial answer. No
    // time bound, so that the count alone ends the retries.
    for (int i = 0; i < 4; ++i)
        f.provider.step(
            Reply::openai_sse({content_payload("Partial answer that goes on and on, past what is held back")}, false)
                .hang());
    AgentRunContext ctx = f.context();
    ctx.config.retry_window = 0ms;
    AgentRun turn(std::move(ctx), {});
    auto r = f.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Partial answer that goes on and on, past what is held back\n\n[The response was interrupted before "
                  "finishing: the provider stopped sending in the middle of its answer. Ask me to continue if you'd "
                  "like the rest.]");
    EXPECT_EQ(f.provider.step_requests().size(), 4u);
    // Each stall is kept with the message as it happens.
    size_t kept = 0;
    for (const auto& p : f.persistence->parts())
        kept += p.value("type", "") == "retry" && p.value("code", "") == "stall";
    EXPECT_EQ(kept, 3u);
}

}  // namespace
}  // namespace pelunox::agent::testing
