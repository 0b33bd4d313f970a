// Whole steps against the scripted provider: the request on the wire, live
// parts, fallbacks and delayed retries on a manual clock, compaction.

#include <mutex>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/step/step_generate.hpp"
#include "agent/step/step_messages.hpp"
#include "agent/step/step_retry.hpp"
#include "step_fixture.hpp"
#include "stores/provider_store.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::agent::testing {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using S = MemoryStep;

// Runs single generation steps of an agent turn against a local scripted provider and checks both
// ends: the request bodies that arrived, and the result, live parts and stored data that came out.
// A test queues its replies before it calls generate and then reads the requests by index in order
// of arrival. Waits are judged on the manual clock shared by fixture and run; Timeline notes its
// reading at each request, so long delays can be compared without sitting through them. Refusal
// decisions and retry waits are also tested directly, without a request.
StepResult generate(AgentRun& run, uint64_t step = 1, bool last_step = false, bool wrap_up = false)
{
    return run_coro(run.generate_step(step, last_step, wrap_up));
}

// OpenAI nests a tool's name under "function" while Anthropic has it at the top, so one helper
// serves both bodies. A body without "tools" makes at() throw.
std::vector<std::string> tool_names(const Json& body)
{
    std::vector<std::string> out;
    for (const auto& t : body.at("tools"))
        out.push_back(t.contains("function") ? t["function"]["name"].get<std::string>() : t["name"].get<std::string>());
    return out;
}

Reply openai_ok(std::string text = "Done.")
{
    // The text goes through Json so that quotes and backslashes in it stay valid. Usage comes in
    // an event of its own with an empty choices list.
    return Reply::openai_sse({R"({"choices":[{"index":0,"delta":{"content":)" + Json(text).dump() + "}}]}",
                              R"({"choices":[],"usage":{"prompt_tokens":120,"completion_tokens":3}})"});
}

// Input tokens are reported in message_start and the final output count in message_delta, so a
// reader has to combine the two events.
Reply anthropic_ok()
{
    return Reply::anthropic_sse({
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"x","usage":{"input_tokens":7,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})",
        R"({"type":"message_stop"})",
    });
}

// Answers with the replies in order and notes the clock at each request.
struct Timeline {
    // Shared with the server's callback, which may outlive this object; the test reads the same
    // list afterwards.
    std::shared_ptr<std::vector<std::chrono::nanoseconds>> at = std::make_shared<std::vector<std::chrono::nanoseconds>>();

    // The callback captures copies of the shared pointers and not this, so a Timeline may go
    // before the server does.
    void script(PeerFixture& f, std::vector<Reply> replies)
    {
        auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
        auto times = at;
        auto clock = f.clock;
        auto mu = std::make_shared<std::mutex>();
        f.server.on_request([queue, times, clock, mu](const test::Received&) {
            std::lock_guard lock(*mu);
            times->push_back(clock->elapsed());
            // The time was pushed just above, so size() - 1 is the index of this request: the
            // first makes the size 1 and takes reply 0. A request beyond the scripted replies
            // makes at() throw.
            Reply r = queue->at(times->size() - 1);
            return r;
        });
    }
};

TEST(GenerateStep, WholeStepOnOpenAi)
{
    PeerFixture f;
    // Both tool calls have their arguments cut in the middle of a string, and the second halves
    // carry just the index, so the pieces have to be joined by index before they parse.
    f.server.push(Reply::openai_sse({
        R"({"choices":[{"index":0,"delta":{"reasoning_content":"Write, then answer."}}]})",
        R"({"choices":[{"index":0,"delta":{"content":"Saving the file."}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"w1","type":"function","function":{"name":"write_file","arguments":"{\"path\":\"a.txt\",\"content\":\"he"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"llo\"}"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"f1","type":"function","function":{"name":"final_answer","arguments":"{\"answer\":\"Saved a"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":".txt\"}"}}]}}]})",
        R"({"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":40,"prompt_tokens_details":{"cached_tokens":600}}})",
    }).split_every(17));
    auto run = f.make_run(f.config_for("openai"), {S::Task{"Save a.txt", {}}});
    StepResult r = generate(*run);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->stalled);
    EXPECT_EQ(r->reasoning, "Write, then answer.");
    // The prose and the answer given to final_answer are joined with nothing between them.
    EXPECT_EQ(r->text, "Saving the file.Saved a.txt");
    ASSERT_EQ(r->tool_calls.size(), 2u);
    EXPECT_EQ(r->tool_calls[0].name, "write_file");
    EXPECT_EQ(r->tool_calls[1].name, "final_answer");
    // The 600 cached tokens are part of the 1000 and are not taken off the input.
    EXPECT_EQ(r->usage.input, 1000u);
    EXPECT_EQ(r->usage.cache_read, 600u);
    EXPECT_EQ(r->live_part_ids, std::vector<std::string>{"text-1"});

    const Json body = f.request_body(0);
    EXPECT_EQ(body.at("stop").dump(), R"(["Observation:","Calling tools:","</code>"])");
    EXPECT_EQ(body.at("messages")[0].at("role"), "system");
    EXPECT_EQ(body.at("messages")[1].at("content"), "New task:\nSave a.txt");
    auto names = tool_names(body);
    EXPECT_EQ(names.front(), "run_bash");
    // A set drops duplicates, so equal sizes mean that no tool was offered twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // The names on the wire must match the run's own frozen list in content and in order.
    EXPECT_EQ(names, [&] {
        std::vector<std::string> n;
        for (const auto& t : run->frozen_tools(false))
            n.push_back(t.name);
        return n;
    }());
    RequestStats stats = run->request_stats.get();
    // Lower bounds, not exact sizes, so the prompt and tool texts can change a little without
    // breaking the test.
    EXPECT_GT(stats.system_chars, 6000u);
    EXPECT_GT(stats.tool_chars, 10000u);
    EXPECT_NE(stats.prefix_hash, 0u);

    auto parts = f.take_parts();
    std::vector<std::string> kinds;
    for (const auto& p : parts)
        kinds.push_back(p.at("type").get<std::string>() + ":" + p.at("id").get<std::string>());
    EXPECT_EQ(kinds.front(), "reasoning_delta:reasoning-1");
    // The id is built from the tool's name, with its underscore as a hyphen, and the path
    // argument. The path arrives before the content is complete, so the part can be shown while
    // the call is still streaming.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "tool:running-write-file-a.txt"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "tool_delta:running-write-file-a.txt"), kinds.end());
    // The native answer streams as it comes; the prose is shown once the
    // parser may let it go (at the end here).
    std::vector<std::string> shown;
    for (const auto& p : StepFixture::of_type(parts, "text_delta"))
        shown.push_back(p.at("text").get<std::string>());
    // Sorted because the order between prose and answer pieces is not under test.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{".txt", "Saved a", "Saving the file."}));
}

TEST(GenerateStep, DirectivesAndPromptCaching)
{
    PeerFixture f;
    // One reply for each of the three generate calls, in that order, so request_body(0), (1) and
    // (2) belong to them in turn.
    f.server.push(openai_ok());
    f.server.push(anthropic_ok());
    f.server.push(openai_ok());
    auto openai = f.make_run(f.config_for("openai"));
    ASSERT_TRUE(generate(*openai, 3, false, true).has_value());
    Json last = f.request_body(0).at("messages").back();
    EXPECT_EQ(last.at("role"), "assistant");
    EXPECT_EQ(last.at("content"), kWrapUpDirective);

    // On Anthropic the directive is an instruction, not a prefill.
    auto anthropic = f.make_run(f.config_for("anthropic"));
    // Both the last-step and the wrap-up flag are set here, and the text looked for is that of the
    // last step.
    ASSERT_TRUE(generate(*anthropic, 2, true, true).has_value());
    Json body = f.request_body(1);
    last = body.at("messages").back();
    EXPECT_EQ(last.at("role"), "user");
    EXPECT_NE(last.dump().find("CRITICAL - MAXIMUM STEPS REACHED"), std::string::npos);
    EXPECT_EQ(body.at("stop_sequences").dump(), R"(["Observation:","Calling tools:","</code>"])");
    // Pins the length of both directives in bytes, so any edit that changes a length has to be
    // made here as well.
    EXPECT_EQ(kMaxStepsDirective.size(), 705u);
    EXPECT_EQ(kWrapUpDirective.size(), 540u);

    // Development mode "parallel" offers subagents, also on later steps of the turn.
    f.app->settings().lock()->settings().development.mode = "parallel";
    auto parallel = f.make_run(f.config_for("openai"));
    ASSERT_TRUE(generate(*parallel).has_value());
    auto names = tool_names(f.request_body(2));
    EXPECT_NE(std::find(names.begin(), names.end(), "subagent"), names.end());
}

TEST(GenerateStep, CompactionBeforeTheRequest)
{
    PeerFixture f;
    for (int i = 0; i < 2; ++i)
        f.server.push(openai_ok());
    // These 400,000 characters must be estimated at more than 89,600 tokens for the first run to
    // compact, and at less than 700,000 for the second not to.
    MemorySteps big = {S::Task{std::string(400'000, 'x'), {}}};

    AgentConfig known = f.config_for("openai");
    known.model = "gpt-4o";  // 128,000 tokens: 70 % is 89,600
    auto run = f.make_run(known, big);
    ASSERT_TRUE(generate(*run).has_value());
    EXPECT_EQ(f.persistence->compactions, 1);

    // A model the catalogue does not list has the default window of
    // 1,000,000 tokens: the same history is far below its 700,000.
    AgentConfig unknown = f.config_for("openai");
    unknown.model = "my-local-model";
    // The run is a temporary, but it lives to the end of the full expression and so through the
    // whole step.
    ASSERT_TRUE(generate(*f.make_run(unknown, big)).has_value());
    EXPECT_EQ(f.persistence->compactions, 1);

    // The last call's input tokens count when known, against the window of
    // either model.
    struct Case {
        const AgentConfig* config;
        uint64_t tokens;
        bool compacts;
    };
    // 90,000 and 80,000 lie on either side of the 89,600 limit. The last two rows show that
    // reaching the limit is enough: 700,000 compacts and 699,999 does not.
    const Case cases[] = {
        {&known, 90'000, true},
        {&known, 80'000, false},
        {&unknown, 700'000, true},
        {&unknown, 699'999, false},
    };
    int expected = 1;
    for (const auto& c : cases) {
        f.server.push(openai_ok());
        // The history is two characters long, so an estimate from it could not cause compaction
        // and the stored count decides.
        auto small = f.make_run(*c.config, {S::Task{"hi", {}}});
        small->ctx.last_input_tokens->store(c.tokens);
        ASSERT_TRUE(generate(*small).has_value());
        // Adds 1 or 0. The recorded count runs on through the whole test, so expected goes 2, 2,
        // 3, 3.
        expected += c.compacts;
        EXPECT_EQ(f.persistence->compactions, expected) << c.config->model << " at " << c.tokens;
    }

    // A history long enough for the default window compacts before its
    // first request, estimated from its characters.
    f.server.push(openai_ok());
    ASSERT_TRUE(generate(*f.make_run(unknown, {S::Task{std::string(2'800'000, 'x'), {}}})).has_value());
    EXPECT_EQ(f.persistence->compactions, expected + 1);
}

TEST(GenerateStep, DelayedRetriesOnTheTableDelays)
{
    PeerFixture f;
    Timeline t;
    // Has no Retry-After header, so the waits come from the table.
    const Reply busy = Reply::json(429, R"({"error":{"message":"Slow down","type":"rate_limit_error"}})");
    t.script(f, {busy, busy, busy, openai_ok()});
    auto run = f.make_run(f.config_for("openai"));
    // "next" is given in wall-clock milliseconds while Timeline counts from the clock's start, so
    // the wall time is noted before the step.
    const uint64_t wall0 = f.clock->wall_ms();
    StepResult r = generate(*run);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The waits are 10, 10 and 30 s, which add up to requests at 0, 10, 20 and 50 s.
    EXPECT_EQ(*t.at, (std::vector<std::chrono::nanoseconds>{0s, 10s, 20s, 50s}));

    auto retries = StepFixture::of_type(f.take_parts(), "retry");
    ASSERT_EQ(retries.size(), 3u);
    // The announced times must equal the moments at which the requests went out, not merely the
    // length of each wait.
    const uint64_t expected_next[] = {wall0 + 10'000, wall0 + 20'000, wall0 + 50'000};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Json& p = retries[i];
        EXPECT_EQ(p.at("attempt"), i + 1);
        EXPECT_EQ(p.at("next"), expected_next[i]);
        EXPECT_EQ(p.at("code"), "rate_limited");
        EXPECT_EQ(p.at("gateway"), false);
        EXPECT_EQ(p.at("agent"), "build");
        std::vector<std::string> keys;
        for (auto it = p.begin(); it != p.end(); ++it)
            keys.push_back(it.key());
        // Compares the keys as a list, so the order of the members is fixed as well as their
        // names.
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "id", "attempt", "message", "code", "gateway", "next", "agent"}));
    }
}

// A slow disk: storing a retry part takes the clock 3 s.
struct SlowRetryWrites : StepRecordingPersistence {
    std::shared_ptr<ManualClock> clock;
    explicit SlowRetryWrites(std::shared_ptr<ManualClock> c) : clock(std::move(c)) {}
    // Moves the clock before the parts are stored, and only for a list that starts with a retry
    // part, so other writes cost no time. The base class still records what was saved.
    asio::awaitable<void> persist_parts(const AgentRun& run, std::vector<Json> parts, std::string content) override
    {
        if (!parts.empty() && parts.front().value("type", "") == "retry")
            clock->advance(3s);
        co_await StepRecordingPersistence::persist_parts(run, std::move(parts), std::move(content));
    }
};

TEST(GenerateStep, TheRetryGoesAtTheAnnouncedTimeWhateverItsRecordCost)
{
    PeerFixture f;
    // Replaced before make_run, because the run takes its persistence pointer when it is built.
    f.persistence = std::make_shared<SlowRetryWrites>(f.clock);
    Timeline t;
    const Reply busy = Reply::json(429, R"({"error":{"message":"Slow down","type":"rate_limit_error"}})");
    t.script(f, {busy, openai_ok()});
    auto run = f.make_run(f.config_for("openai"));
    const uint64_t wall0 = f.clock->wall_ms();
    StepResult r = generate(*run);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Announced for 10 s on; not 10 s after the 3 s its record took.
    EXPECT_EQ(*t.at, (std::vector<std::chrono::nanoseconds>{0s, 10s}));
    auto retries = StepFixture::of_type(f.take_parts(), "retry");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].at("next"), wall0 + 10'000);
}

TEST(GenerateStep, RetryAfterIsCappedAndFloored)
{
    // Covers both limits: 300 s is cut to 120 s and 0.01 s raised to 1 s, while 2 s lies between
    // them and is used as it is.
    for (auto [header, expected] : std::vector<std::pair<std::string, std::chrono::seconds>>{
             {"300", 120s}, {"0.01", 1s}, {"2", 2s}, {"0", 10s} /* no delay given: the table's */}) {
        SCOPED_TRACE(header);
        // A new fixture for each header, so the clock starts at zero and the first request is
        // noted there.
        PeerFixture f;
        Timeline t;
        Reply busy = Reply::json(503, R"({"error":{"message":"busy"}})");
        busy.header("Retry-After", header);
        t.script(f, {busy, openai_ok()});
        auto run = f.make_run(f.config_for("openai"));
        const uint64_t wall0 = f.clock->wall_ms();
        ASSERT_TRUE(generate(*run).has_value());
        ASSERT_EQ(t.at->size(), 2u);
        // The request may go up to 250 ms late but not early, while the announced time is checked
        // below to the exact millisecond.
        EXPECT_GE(t.at->at(1), expected);
        EXPECT_LT(t.at->at(1), expected + 250ms);
        auto retry = StepFixture::of_type(f.take_parts(), "retry");
        ASSERT_EQ(retry.size(), 1u);
        EXPECT_EQ(retry[0].at("next").get<uint64_t>() - wall0,
                  static_cast<uint64_t>(std::chrono::milliseconds(expected).count()));
    }
}

TEST(GenerateStep, InterruptDuringARetryWait)
{
    PeerFixture f;
    f.server.push(Reply::json(429, R"({"error":{"message":"Slow down"}})"));
    // Queued so that a step that ignored the interrupt would go on and show up as a second
    // request.
    f.server.push(openai_ok());
    auto run = f.make_run(f.config_for("openai"));
    CancelToken interrupt = run->ctx.interrupt;
    auto clock = f.clock;
    using namespace boost::asio::experimental::awaitable_operators;
    auto work = [&]() -> asio::awaitable<StepResult> {
        // Waits until the retry wait has moved the manual clock on by 1 s. The timer of 0 ms gives
        // the other coroutine a turn; both share one thread, so a plain loop would block the step
        // forever.
        auto watcher = [&]() -> asio::awaitable<void> {
            while (clock->elapsed() < 1s) {
                asio::steady_timer t(co_await asio::this_coro::executor, 0ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            interrupt.cancel();
        };
        // Runs the step and the watcher side by side and returns when both are done; the watcher
        // has no value, so the step's result is what is left.
        co_return co_await (run->generate_step(1, false, false) && watcher());
    };
    StepResult r = run_coro(work());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), RunError::plain("Agent interrupted."));
    EXPECT_EQ(f.server.request_count(), 1u);
    // The first wait of the table is 10 s, so ending by 1.25 s shows that the wait is broken off
    // soon after the interrupt at 1 s.
    EXPECT_LE(f.clock->elapsed(), 1250ms);
}

TEST(GenerateStep, EffortFallbackThenNoThinking)
{
    PeerFixture f;
    // This entry is where findings about the model are stored. Its address is not used: the
    // requests go to the scripted server named in the config's endpoint.
    auto provider = f.app->providers().lock()->create_provider("p", "https://example.invalid/v1", "k");
    ASSERT_TRUE(provider.has_value());
    ASSERT_TRUE(f.app->providers().lock()->add_model(provider->id, "test-model", "T").has_value());
    const Reply rejection = Reply::json(
        400, R"({"error":{"message":"Unsupported value: 'reasoning_effort' is not supported","type":"invalid_request_error"}})");
    Timeline t;
    // Four rejections, one for each effort level, and then a reply for the request without any.
    t.script(f, {rejection, rejection, rejection, rejection, openai_ok()});

    AgentConfig c = f.config_for("openai");
    c.provider_id = provider->id;
    c.thinking = true;
    // Lets the step try other efforts and then no thinking at all; the next Anthropic test shows
    // the same refusal with this off.
    c.probe_thinking = true;
    auto run = f.make_run(c);
    StepResult r = generate(*run);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(f.server.request_count(), 5u);
    // The order in which levels are tried when none is asked for and no list is stored.
    const char* efforts[] = {"high", "xhigh", "medium", "low"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(f.request_body(i).value("reasoning_effort", ""), efforts[i]) << i;
    EXPECT_FALSE(f.request_body(4).contains("reasoning_effort"));
    // Changing the effort is not a delayed retry, so no retry part is shown to the session.
    EXPECT_TRUE(StepFixture::of_type(f.take_parts(), "retry").empty());
    EXPECT_EQ(t.at->back(), 0s);  // every resend at once

    auto stored = f.app->providers().lock()->get_provider(provider->id);
    ASSERT_TRUE(stored);
    // The finding is kept with the model: thinking is marked unsupported and the list of efforts
    // is present but empty, which differs from no list at all.
    EXPECT_EQ(stored->models.at(0).supports_thinking, false);
    EXPECT_EQ(stored->models.at(0).supported_efforts, std::vector<std::string>{});
}

TEST(GenerateStep, RememberedEffortAndSupportedList)
{
    PeerFixture f;
    auto provider = f.app->providers().lock()->create_provider("p", "https://example.invalid/v1", "k");
    ASSERT_TRUE(provider.has_value());
    ASSERT_TRUE(f.app->providers().lock()->add_model(provider->id, "test-model", "T").has_value());
    f.server.push(openai_ok());
    AgentConfig c = f.config_for("openai");
    c.provider_id = provider->id;
    c.thinking = true;
    c.probe_thinking = true;
    // Not in the list stored below, so the step has to choose another level. It takes "medium",
    // which comes before "low" in the default order, and the first request already carries it.
    c.reasoning_effort = "xhigh";
    ASSERT_TRUE(f.app->providers()
                    .lock()
                    ->set_model_supported_efforts(provider->id, "test-model", {"low", "medium"})
                    .has_value());
    ASSERT_TRUE(generate(*f.make_run(c)).has_value());
    EXPECT_EQ(f.request_body(0).value("reasoning_effort", ""), "medium");
    auto stored = f.app->providers().lock()->get_provider(provider->id);
    // The level that worked replaces the wish in the stored model, and thinking is marked as
    // supported.
    EXPECT_EQ(stored->models.at(0).reasoning_effort, "medium");
    EXPECT_EQ(stored->models.at(0).supports_thinking, true);

    // The second argument moves to the front and the others keep their default order, with no
    // level listed twice.
    EXPECT_EQ(effort_candidates(std::nullopt, "low", std::nullopt),
              (std::vector<std::string>{"low", "high", "xhigh", "medium"}));
    // A level outside the list is dropped even if it is asked for.
    EXPECT_EQ(effort_candidates("high", std::nullopt, std::vector<std::string>{"low"}), std::vector<std::string>{"low"});
    // A list may hold a level that is not among the four defaults, and it is used as it stands.
    EXPECT_EQ(effort_candidates(std::nullopt, std::nullopt, std::vector<std::string>{"minimal"}),
              std::vector<std::string>{"minimal"});
    // An empty list counts as no list and gives all four defaults, not an empty result.
    EXPECT_EQ(effort_candidates(std::nullopt, std::nullopt, std::vector<std::string>{}),
              (std::vector<std::string>{"high", "xhigh", "medium", "low"}));
}

TEST(GenerateStep, ThinkingFallbackAndGivingUp)
{
    PeerFixture f;
    auto provider = f.app->providers().lock()->create_provider("p", "https://example.invalid", "k");
    ASSERT_TRUE(provider.has_value());
    ASSERT_TRUE(f.app->providers().lock()->add_model(provider->id, "test-model", "T").has_value());
    const std::string refusal = R"({"type":"error","error":{"type":"invalid_request_error","message":"This model does not support extended reasoning."}})";
    f.server.push(Reply::json(400, refusal));
    f.server.push(anthropic_ok());
    AgentConfig c = f.config_for("anthropic");
    c.provider_id = provider->id;
    c.thinking = true;
    c.probe_thinking = true;
    c.reasoning_effort = "low";
    ASSERT_TRUE(generate(*f.make_run(c)).has_value());
    // On Anthropic a refusal leads straight to a request without thinking; the effort levels are
    // not tried one by one as on OpenAI.
    ASSERT_EQ(f.server.request_count(), 2u);
    EXPECT_TRUE(f.request_body(0).contains("thinking"));
    EXPECT_FALSE(f.request_body(1).contains("thinking"));
    EXPECT_EQ(f.app->providers().lock()->get_provider(provider->id)->models.at(0).supports_thinking, false);

    // Without the fallback the refusal ends the step.
    f.server.push(Reply::json(400, refusal));
    // The rest of the config stays the same, so the different outcome is due to this flag.
    c.probe_thinking = false;
    StepResult r = generate(*f.make_run(c));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("does not support extended reasoning"), std::string::npos);
    EXPECT_EQ(r.error().status, 400);
    EXPECT_TRUE(r.error().code.has_value());
    EXPECT_FALSE(r.error().gateway);

    // An interrupt before the request sends nothing.
    auto stopped = f.make_run(c);
    stopped->ctx.interrupt.cancel();
    // The server has already counted the requests of the steps above, so the count is compared
    // with this value and not with zero.
    const size_t before = f.server.request_count();
    EXPECT_EQ(generate(*stopped).error(), RunError::plain("Agent interrupted."));
    EXPECT_EQ(f.server.request_count(), before);
}

TEST(GenerateStep, RefusalDecisions)
{
    auto err = [](std::optional<uint16_t> status, bool retryable, std::string message = "x") {
        llm::LlmError e;
        e.message = std::move(message);
        e.status = status;
        e.retryable = retryable;
        return e;
    };
    struct Case {
        const char* name;
        llm::LlmError error;
        bool openai;
        bool thinking;
        std::optional<std::string> effort;
        bool fallback_open;
        RefusalAction action;
    };
    // A message that names the reasoning effort decides first, even for a retryable 429, and
    // matches with a space or an underscore and in either case. Otherwise a 400 leads to a
    // fallback while one is open and ends the step when none is. Retryable errors wait. The "none"
    // row shows that a rejected effort falls back even with thinking off and the fallback closed.
    const std::vector<Case> cases = {
        {"rejection wins over retryable", err(429, true, "bad reasoning_effort"), true, true, "high", true,
         RefusalAction::EffortFallback},
        {"openai 400 with fallback", err(400, false), true, true, "high", true, RefusalAction::EffortFallback},
        {"openai 400 without fallback", err(400, false), true, true, "high", false, RefusalAction::GiveUp},
        {"openai none effort rejection", err(400, false, "Reasoning Effort none"), true, false, "none", false,
         RefusalAction::EffortFallback},
        {"openai plain retryable", err(std::nullopt, true), true, false, std::nullopt, false,
         RefusalAction::DelayedRetry},
        {"other 400 with fallback", err(400, false), false, true, "low", true, RefusalAction::ThinkingFallback},
        {"other 400 without fallback", err(400, false), false, true, "low", false, RefusalAction::GiveUp},
        {"other retryable", err(500, true), false, true, std::nullopt, true, RefusalAction::DelayedRetry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        llm::ModelEndpoint endpoint;
        endpoint.thinking = c.thinking;
        endpoint.reasoning_effort = c.effort;
        // Made anew for each case, so no earlier decision affects the next.
        RequestPlan plan;
        plan.openai = c.openai;
        plan.thinking_fallback_open = c.fallback_open;
        EXPECT_EQ(decide_refusal(c.error, endpoint, plan), c.action);
    }
}

// The waits of one call's failed attempts in a row: a failed connection
// waits a moment that doubles, or less while the provider answers others
// (for a bounded run of them); a refusal waits the table's delay and ends
// the run of failed connections.
TEST(GenerateStep, WaitsOfFailedConnectionsAndRefusals)
{
    llm::LlmError reset;
    reset.connection_failed = true;
    reset.retryable = true;
    const llm::LlmError refused = llm::LlmError::http(500, std::nullopt, "");
    struct Wait {
        const llm::LlmError* error;
        bool provider_answers;
        uint64_t at_least, at_most;
    };
    // The ranges are a base wait with about a quarter either way: 250 ms gives 187-312, then 500,
    // 1000, 2000 and 4000, where the doubling stops. The short wait is 50 ms, giving 37-62. The
    // refusal after three failures starts the doubling again at 250 ms. The eight short waits do
    // not move it on, so the ninth takes 500 ms.
    const std::vector<Wait> waits = {
        {&reset, false, 187, 312},
        {&reset, false, 375, 625},
        {&reset, false, 750, 1250},
        {&refused, false, 10000, 10000},
        {&reset, false, 187, 312},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        {&reset, true, 37, 62},
        // Eight at once in a row: the doubling goes on where it was.
        {&reset, true, 375, 625},
        {&reset, false, 750, 1250},
        {&reset, false, 1500, 2500},
        {&reset, false, 3000, 5000},
        {&reset, false, 3000, 5000},
    };
    // One plan for all rows, since it carries the counts from one failure to the next. The rows
    // therefore depend on their order, and a new one changes what follows.
    RequestPlan plan;
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t d = refusal_retry_delay_ms(*waits[i].error, plan, waits[i].provider_answers);
        EXPECT_GE(d, waits[i].at_least);
        EXPECT_LE(d, waits[i].at_most);
    }

    // Whether a provider answered lately is known across turns, by address.
    note_answer_began("http://127.0.0.1:1/v1/chat/completions");
    EXPECT_TRUE(answered_lately("http://127.0.0.1:1/v1/chat/completions", 2s));
    // Another port counts as another provider.
    EXPECT_FALSE(answered_lately("http://127.0.0.1:2/v1/chat/completions", 2s));

    // So is whether it holds a request without cutting it, from the oldest
    // request still waiting for its answer; a dropped one no longer counts.
    const std::string url = "http://127.0.0.1:3/v1/chat/completions";
    // Even a wait of 0 ms is false while nothing is waiting, so the true results below come from
    // the objects and not from the short time.
    EXPECT_FALSE(answer_awaited_for(url, 0ms));
    {
        // An optional, so that the older request can be ended while the second is still waiting.
        std::optional<AwaitedAnswer> first{std::in_place, url};
        AwaitedAnswer second(url);
        EXPECT_TRUE(answer_awaited_for(url, 0ms));
        // Neither request has waited for an hour.
        EXPECT_FALSE(answer_awaited_for(url, 1h));
        EXPECT_FALSE(answer_awaited_for("http://127.0.0.1:4/v1/chat/completions", 0ms));
        first.reset();
        // The second request still counts after the older one has gone.
        EXPECT_TRUE(answer_awaited_for(url, 0ms));
    }
    // The second was destroyed at the end of the block, which leaves nothing waiting.
    EXPECT_FALSE(answer_awaited_for(url, 0ms));
}

// A connection cut in a burst whose other requests the provider then holds
// goes again as a blip once they show the provider is up, not after the
// doubling wait; with nothing else held it waits the doubling wait.
TEST(GenerateStep, AConnectionCutInABurstGoesAgainOnceTheProviderHoldsTheOthers)
{
    // Runs the same cut connection twice, with and without another waiting request, so that alone
    // explains the different wait.
    for (const bool others_held : {true, false}) {
        SCOPED_TRACE(others_held);
        PeerFixture f;
        // The clock as slow as real time: the others are held in real time.
        f.clock->set_real_fraction(1.0);
        Timeline t;
        t.script(f, {Reply::json(200, "{}").reset(), openai_ok()});
        // Declared outside the if, so the waiting request lasts until the step is over. Its
        // address has to be the one the step itself posts to, or the two would not be counted as
        // the same provider.
        std::optional<AwaitedAnswer> other;
        if (others_held)
            other.emplace(f.server.url("/v1/chat/completions"));
        auto run = f.make_run(f.config_for("openai"));
        StepResult r = generate(*run);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        // Makes sure that there was a second request before its time is read.
        ASSERT_EQ(t.at->size(), 2u);
        // The doubling wait's first is 187-312 ms; a blip's 37-62 ms once
        // the other request has been held 100 ms.
        if (others_held)
            EXPECT_LT(t.at->at(1), 187ms);
        else
            EXPECT_GE(t.at->at(1), 187ms);
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
