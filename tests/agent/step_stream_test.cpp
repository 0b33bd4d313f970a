// Consumption of an opened stream: live parts, provider blocks, reasoning
// hold-back, the "</code>" put back, and the ends of a stream (idle limit,
// deadline, interrupt, in-stream error), on a manual clock.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/step/step_generate.hpp"
#include "agent/step/step_stream.hpp"
#include "step_fixture.hpp"

namespace pelunox::agent::testing {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace st = llm::stream;

// Feeds scripted events into consume_step_stream on the fixture's manual clock and checks both the
// returned StreamOutcome and the live parts sent on the way. make_stream queues the events, and
// consume then runs the consumer alone, while consume_with races it against a side coroutine that
// sends later events, counts activity or cancels. A stream left open has to be ended by the
// consumer itself, through a time limit or the interrupt. The sender and the activity counter are
// kept beside the stream so that a test can still act on it once the consumer owns it.
struct ManualStream {
    llm::StreamEvents::Sender tx;
    llm::LlmStream stream;
    std::shared_ptr<std::atomic<uint64_t>> activity;
};

ManualStream make_stream(std::vector<llm::StreamEvent> events, bool close = true)
{
    auto [tx, rx] = llm::StreamEvents::make();
    // One counter is shared by the stream and the returned struct, so an increment made by a test
    // is what the consumer sees.
    auto activity = std::make_shared<std::atomic<uint64_t>>(1);
    for (auto& e : events)
        tx.send(std::move(e));
    // Without the close, the consumer reads the queued events and then waits in silence, which is
    // what the limit and interrupt tests need.
    if (close)
        tx.close();
    return ManualStream{std::move(tx), llm::LlmStream{std::move(rx), llm::usage_slot(), activity}, activity};
}

// Even a timer of 0ms completes through the executor, so a loop around this lets the consumer run
// between passes instead of starving it.
asio::awaitable<void> yield_once()
{
    asio::steady_timer t(co_await asio::this_coro::executor, 0ms);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs the consumer while `side` runs beside it (stopped when the consumer ends).
template <typename Side>
StreamOutcome consume_with(AgentRun& run, llm::LlmStream stream, Side side)
{
    // The captures live in this lambda object, not in the coroutine, so it needs a name that
    // outlives the run. run_coro returns the finished outcome, so the references stay valid
    // throughout.
    auto work = [&]() -> asio::awaitable<StreamOutcome> {
        // The operator ends with whichever side finishes first and cancels the other. Only the
        // consumer may win: if side() returned first, std::get<0> below would throw, which is why
        // the side coroutines loop forever.
        auto result = co_await (consume_step_stream(run, std::move(stream), 1) || side());
        co_return std::get<0>(std::move(result));
    };
    return run_coro(work());
}

// Nothing else runs beside the consumer here, so any time that passes on the manual clock comes
// from its own waits.
StreamOutcome consume(AgentRun& run, llm::LlmStream stream)
{
    return run_coro(consume_step_stream(run, std::move(stream), 1));
}

// Joining the pieces in arrival order keeps the checks independent of how the consumer cuts text
// into deltas.
std::string joined_text(const std::vector<Json>& parts, std::string_view type)
{
    std::string out;
    for (const auto& p : StepFixture::of_type(parts, type))
        out += p.at("text").get<std::string>();
    return out;
}

TEST(StepStream, LivePartsAndOutput)
{
    StepFixture f;
    auto run = f.make_run(f.config_for("openai"));
    // The text opens a code block and never closes it, and its write_file call must still show as
    // a running tool. Calls c1 to c4 cover a write already shown by its delta, arguments with a
    // raw line feed, a read, and an empty path; srv1 is run by the provider.
    auto s = make_stream({
        st::ReasoningDelta{"Plan the "},
        st::ReasoningDelta{"edit."},
        st::TextDelta{"I will write the notes file now.\n<code>\nwrite_file(\"notes/a.txt\", content=\"x\")\n"},
        st::FileWriteDelta{"running-append-to-file-log.txt", "append_to_file", "log.txt", "more"},
        st::ToolCall{llm::ToolCallRef::make("c1", "append_to_file", R"({"path":"log.txt","content":"more"})")},
        st::ToolCall{llm::ToolCallRef::make("c2", "edit_file", "{\"path\":\"b.txt\",\"old_string\":\"a\n\"}")},
        st::ToolCall{llm::ToolCallRef::make("c3", "fs", R"({"operation":"read","path":"c.txt"})")},
        st::ToolCall{llm::ToolCallRef::make("c4", "write_file", R"({"path":"","content":"x"})")},
        st::ToolCall{llm::ToolCallRef{"srv1", "web_search", "{\"query\": \"x\"}", true}},
        st::ServerToolResult{"srv1", "web_search", Json::parse(R"([{"type":"web_search_result","url":"u"}])")},
        st::ReasoningSignature{"sig"},
    });
    // The usage slot is filled before the stream is moved away; the consumer copies it into the
    // output, where input reads 1000.
    llm::apply_usage(s.stream.usage, models::LlmUsage{1000, 50, 0, 800, 0});
    StreamOutcome o = consume(*run, std::move(s.stream));
    ASSERT_EQ(o.end, StreamEnd::Ended);
    const StepOutput& out = o.output;
    EXPECT_FALSE(out.stalled);
    // The closing tag is added straight after the text's last line feed, with nothing else
    // changed.
    EXPECT_EQ(out.text,
              "I will write the notes file now.\n<code>\nwrite_file(\"notes/a.txt\", content=\"x\")\n</code>");
    EXPECT_EQ(out.reasoning, "Plan the edit.");
    EXPECT_EQ(out.reasoning_signature, "sig");
    EXPECT_EQ(out.usage.input, 1000u);
    // Reasoning and tool parts were shown too, but only the text part's id is listed.
    EXPECT_EQ(out.live_part_ids, std::vector<std::string>{"text-1"});
    // Five calls arrive and four are listed: srv1 becomes a provider block instead. The read and
    // the call with the empty path still count, although neither gets a live part.
    ASSERT_EQ(out.tool_calls.size(), 4u);
    EXPECT_EQ(out.tool_calls[0].id, "c1");
    ASSERT_EQ(out.provider_blocks.size(), 2u);
    // The arguments arrive as text and leave as a JSON object, so the space in {"query": "x"} is
    // gone. The result block below points back to srv1.
    EXPECT_EQ(out.provider_blocks[0].dump(),
              R"({"type":"server_tool_use","id":"srv1","name":"web_search","input":{"query":"x"}})");
    EXPECT_EQ(out.provider_blocks[1].dump(),
              R"({"type":"web_search_tool_result","tool_use_id":"srv1","content":[{"type":"web_search_result","url":"u"}]})");

    auto parts = f.take_parts();
    for (const auto& p : parts)
        EXPECT_EQ(p.at("agent"), "build");
    EXPECT_EQ(joined_text(parts, "reasoning_delta"), "Plan the edit.");
    EXPECT_EQ(StepFixture::of_type(parts, "reasoning_delta")[0].at("id"), "reasoning-1");
    // Live text stops right before the "<code>" tag, while the output text keeps the whole block.
    EXPECT_EQ(joined_text(parts, "text_delta"), "I will write the notes file now.\n");
    auto tools = StepFixture::of_type(parts, "tool");
    // The two are write_file, read out of the code block, and edit_file from c2. The append shows
    // only as a tool_delta.
    ASSERT_EQ(tools.size(), 2u);
    // The id is "running-", the tool name with hyphens for underscores, then the path: write_file
    // on notes/a.txt gives running-write-file-notes/a.txt. The content argument is left out of the
    // input.
    EXPECT_EQ(tools[0].dump(), R"({"type":"tool","id":"running-write-file-notes/a.txt","name":"write_file",)"
                               R"("state":"running","input":{"path":"notes/a.txt"},"file":"notes/a.txt","agent":"build","tool":"write_file"})");
    // edit_file arguments with a raw line feed still parse.
    EXPECT_EQ(tools[1].dump(), R"({"type":"tool","id":"running-edit-file-b.txt","name":"edit_file","state":"running",)"
                               R"("input":{"path":"b.txt","old_string":"a\n"},"file":"b.txt","agent":"build","tool":"edit_file"})");
    auto deltas = StepFixture::of_type(parts, "tool_delta");
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].dump(), R"({"type":"tool_delta","id":"running-append-to-file-log.txt","name":"append_to_file",)"
                                R"("state":"running","input":{"path":"log.txt","text":"more"},"file":"log.txt","agent":"build"})");
}

TEST(StepStream, AnswerFoundInReasoning)
{
    StepFixture f;
    auto run = f.make_run(f.config_for("openai"));
    // The marker is split over two events, "final_ans" and "wer(", so it can only be recognised by
    // holding text back across deltas.
    auto s = make_stream({st::ReasoningDelta{"Checked it. Answer: final_ans"},
                          st::ReasoningDelta{"wer(\"All good.\") trailing"}, st::ReasoningDelta{"dropped"},
                          st::AnswerDelta{" native"}});
    StreamOutcome o = consume(*run, std::move(s.stream));
    // The quoted argument becomes the answer, and the native answer delta is appended to it.
    EXPECT_EQ(o.output.text, "All good. native");
    // The rest of the delta that completes the marker stays in the reasoning, but the later
    // "dropped" delta does not.
    EXPECT_EQ(o.output.reasoning, "Checked it. Answer: final_answer(\"All good.\") trailing");
    auto parts = f.take_parts();
    // The word's prefix was held back, so the marker never showed.
    EXPECT_EQ(joined_text(parts, "reasoning_delta"), "Checked it. Answer: ");
    EXPECT_EQ(joined_text(parts, "text_delta"), "All good. native");

    // A bare prefix held back while streaming is shown at the end.
    auto run2 = f.make_run(f.config_for("openai"));
    auto s2 = make_stream({st::ReasoningDelta{"Thinking about final_ans"}});
    consume(*run2, std::move(s2.stream));
    EXPECT_EQ(joined_text(f.take_parts(), "reasoning_delta"), "Thinking about final_ans");

    // A code action whose text already ends with "</code>" is left alone.
    auto run3 = f.make_run(f.config_for("openai"));
    // The two spaces after the tag do not count as text following it, and they stay in the output.
    auto s3 = make_stream({st::TextDelta{"<code>print(1)</code>  "}});
    EXPECT_EQ(consume(*run3, std::move(s3.stream)).output.text, "<code>print(1)</code>  ");
}

TEST(StepStream, IdleLimitAndDeadline)
{
    struct Case {
        const char* model;
        bool thinking;
        std::chrono::seconds idle;
    };
    // The longer limit goes to "reasoner" in any letter case, to a name that starts with o3 but
    // not to gpt-o3, and to any of these models with thinking on: gpt-4o moves from 180s to 300s.
    for (const auto& c : {Case{"gpt-4o", false, 180s}, Case{"Deep-REASONER", false, 300s}, Case{"o3-mini", false, 300s},
                          Case{"gpt-o3", false, 180s}, Case{"gpt-4o", true, 300s}}) {
        SCOPED_TRACE(c.model);
        StepFixture f;
        AgentConfig config = f.config_for("openai");
        config.model = c.model;
        config.thinking = c.thinking;
        auto run = f.make_run(config);
        auto s = make_stream({st::TextDelta{"partial"}}, false);
        StreamOutcome o = consume(*run, std::move(s.stream));
        EXPECT_EQ(o.end, StreamEnd::Stalled);
        EXPECT_TRUE(o.output.stalled);
        EXPECT_EQ(o.output.text, "partial");
        // The consumer may notice the limit at a later wake-up, hence the five seconds of slack.
        EXPECT_GE(f.clock->elapsed(), c.idle);
        EXPECT_LT(f.clock->elapsed(), c.idle + 5s);
    }

    // Data that keeps trickling in without completing an event: cut at the deadline.
    StepFixture f;
    auto run = f.make_run(f.config_for("openai"));
    auto s = make_stream({}, false);
    auto activity = s.activity;
    StreamOutcome o = consume_with(*run, std::move(s.stream), [activity]() -> asio::awaitable<void> {
        // Each pass looks like fresh data, so the idle limit never runs out although no event is
        // completed. The loop ends only when the consumer's return cancels it.
        for (;;) {
            activity->fetch_add(1);
            co_await yield_once();
        }
    });
    EXPECT_EQ(o.end, StreamEnd::Stalled);
    // The deadline is met exactly, with no slack, and is reported as Stalled just like an idle
    // stream.
    EXPECT_EQ(f.clock->elapsed(), 900s);
}

// The step's retry window cuts a silence short; a provider still sending
// when it ends goes on while it sends and is given up on after a short
// silence.
TEST(StepStream, TheRetryWindowBoundsASilence)
{
    struct Case {
        const char* what;
        std::chrono::seconds window_used;  // of the window, before the stream opens
        std::chrono::seconds sends_until;  // a delta every second until then (0: only the first)
        bool closes;                       // the stream ends after the last delta
        StreamEnd end;
        std::chrono::milliseconds at_least, at_most;  // the clock when the consumer returns
    };
    // With a 40s window, the second case has used 30s before the stream opens and has 10s left, so
    // it too stops at 40s on the clock. The third goes on to 60s because deltas keep coming, and
    // the fourth gets kLateSilence after its last delta at 50s.
    const std::vector<Case> cases = {
        {"silent from the start of a whole window", 0s, 0s, false, StreamEnd::Stalled, 40s, 40500ms},
        {"silent in what is left of it", 30s, 0s, false, StreamEnd::Stalled, 40s, 40500ms},
        {"sending past the window's end", 0s, 60s, true, StreamEnd::Ended, 60s, 61s},
        {"silent after the window's end", 0s, 50s, false, StreamEnd::Stalled, 50s + kLateSilence,
         50s + kLateSilence + 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepFixture f;
        AgentConfig config = f.config_for("openai");
        // Far below the 180s idle limit, so it is the window that cuts the silence.
        config.retry_window = 40s;
        auto run = f.make_run(config);
        // Set before the clock advances, otherwise window_used would not count against the window.
        run->retry_budget.window_start = f.clock->now();
        f.clock->advance(c.window_used);
        auto s = make_stream({st::TextDelta{"Half an answer that goes on"}}, false);
        auto clock = f.clock;
        auto tx = std::move(s.tx);
        StreamOutcome o = consume_with(*run, std::move(s.stream), [&]() -> asio::awaitable<void> {
            // Looks one second ahead so that no delta is sent after sends_until: with 60s the last
            // goes out at 60s, with 0s none does.
            while (clock->elapsed() + 1s <= c.sends_until) {
                co_await clock->sleep(1s);
                tx.send(st::TextDelta{" and on"});
            }
            if (c.closes)
                tx.close();
            // Returning here would end the race before the consumer has its outcome.
            for (;;)
                co_await yield_once();
        });
        EXPECT_EQ(o.end, c.end);
        EXPECT_GE(f.clock->elapsed(), c.at_least);
        EXPECT_LE(f.clock->elapsed(), c.at_most);
        EXPECT_TRUE(o.output.text.starts_with("Half an answer that goes on")) << o.output.text;
    }
}

TEST(StepStream, InterruptWhileSilent)
{
    StepFixture f;
    auto run = f.make_run(f.config_for("openai"));
    auto s = make_stream({st::ReasoningDelta{"thinking"}, st::TextDelta{"Half an answer"}}, false);
    // Stands for usage reported before the interrupt; it must reach the run's totals although the
    // step never completes.
    llm::apply_usage(s.stream.usage, models::LlmUsage{10, 2, 0, 0, 0});
    CancelToken interrupt = run->ctx.interrupt;
    auto clock = f.clock;
    StreamOutcome o = consume_with(*run, std::move(s.stream), [&]() -> asio::awaitable<void> {
        // The loop only watches the clock; the consumer's own waits move it forward to 7s.
        while (clock->elapsed() < 7s)
            co_await yield_once();
        interrupt.cancel();
        for (;;)
            co_await yield_once();
    });
    EXPECT_EQ(o.end, StreamEnd::Interrupted);
    EXPECT_EQ(o.error, RunError::plain("Agent interrupted."));
    // The cancel comes at about 7s, so it must be noticed within some 8s rather than at the idle
    // limit.
    EXPECT_LT(f.clock->elapsed(), 15s);
    // Only the answer text is saved; the reasoning shown before it is not part of the message.
    ASSERT_EQ(f.persistence->saved.size(), 1u);
    EXPECT_EQ(f.persistence->saved[0].second, "Half an answer");
    EXPECT_EQ(run->usage_totals.input, 10u);
}

TEST(StepStream, ErrorEvents)
{
    struct Case {
        std::string message;
        std::optional<std::string> code;
    };
    // The code comes from the message: "(overloaded)" at its end gives overloaded, and a message
    // that is just RateLimited is its own code. "(invalid_request_error)" gives none, and neither
    // does plain prose.
    for (const auto& c : std::vector<Case>{{"Server is busy (overloaded)", "overloaded"},
                                           {"Bad request (invalid_request_error)", std::nullopt},
                                           {"RateLimited", "RateLimited"},
                                           {"Something broke", std::nullopt}}) {
        SCOPED_TRACE(c.message);
        StepFixture f;
        AgentConfig config = f.config_for("openai");
        auto run = f.make_run(config);
        auto s = make_stream({st::TextDelta{"Shown before the failure"}, st::Error{c.message}});
        StreamOutcome o = consume(*run, std::move(s.stream));
        ASSERT_EQ(o.end, StreamEnd::Failed);
        EXPECT_EQ(o.error.message, c.message);
        EXPECT_EQ(o.error.code, c.code);
        // The failure arrived as an event inside an open stream, so no status is attached to it.
        EXPECT_FALSE(o.error.status);
        EXPECT_FALSE(o.error.gateway);
        // What the user saw is kept with the message.
        ASSERT_EQ(f.persistence->saved.size(), 1u);
        EXPECT_EQ(f.persistence->saved[0].second, "Shown before the failure");
    }
}

}  // namespace
}  // namespace pelunox::agent::testing
