// The streamed model call against the scripted provider server: recorded
// streams of each dialect split into arbitrary pieces, the request on the
// wire, broken and cut streams, cancellation and the pass-back resend.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/detached.hpp>

#include "llm/anthropic.hpp"
#include "llm/endpoint.hpp"
#include "llm/parser.hpp"
#include "llm/request_body.hpp"
#include "llm/stream_lines.hpp"
#include "net_helpers.hpp"

namespace pelunox::llm::testing {
namespace {

using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kOpenAi = {
    R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
    R"({"choices":[{"index":0,"delta":{"reasoning_content":"Think"}}]})",
    R"({"choices":[{"index":0,"delta":{"content":"Héllo 😀"}}]})",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\\"}}]}}]})",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"final_answer","arguments":"{\"answer\":\"caf"}}]}}]})",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"nb.txt\"}"}}]}}]})",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":"\\u00e9 \\ud83d"}}]}}]})",
    R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":"\\ude00!\"}"}}]}}]})",
    R"({"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":100,"prompt_tokens_details":{"cached_tokens":800}}})",
};

// Usage comes in two places: message_start gives the input counts with an output of 1, and
// message_delta later gives an output of 300. The tool input is cut in the middle of the word
// "line2". Entry 7, the text delta, is used by position in the pass-back test.
const std::vector<std::string> kAnthropic = {
    R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"m","usage":{"input_tokens":10,"cache_read_input_tokens":2000,"cache_creation_input_tokens":500,"output_tokens":1}}})",
    R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me think"}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})",
    R"({"type":"content_block_stop","index":0})",
    R"({"type":"ping"})",
    R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
    R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Ça va"}})",
    R"({"type":"content_block_stop","index":1})",
    R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"write_file","input":{}}})",
    R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"notes.txt\", "}})",
    R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"content\": \"line1\\nli"}})",
    R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"ne2 ✓\"}"}})",
    R"({"type":"content_block_stop","index":2})",
    R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":300}})",
    R"({"type":"message_stop"})",
};

// Here the tool arguments are a JSON object instead of a string, and the tool call has no id. The
// token counts stand on the last line, the one with done set to true.
const std::vector<std::string> kOllama = {
    R"({"model":"m","message":{"role":"assistant","content":"Hel"},"done":false})",
    R"({"model":"m","message":{"role":"assistant","content":"lo ✓"},"done":false})",
    R"({"model":"m","message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"a.txt"}}}]},"done":false})",
    R"({"model":"m","message":{"role":"assistant","content":""},"done":true,"prompt_eval_count":12,"eval_count":5})",
};

struct Fixture {
    const char* name;
    const char* kind;
    const char* path;  // base URL path
    Reply reply;
};

// The order is part of the contract, because the per-dialect test takes entries 0 to 3 by
// position. Each call builds new replies, so a test may change its copies.
std::vector<Fixture> fixtures()
{
    Reply ollama = Reply::ndjson(kOllama);
    // This leaves a line that ends only with the body, so the code that flushes the rest at the
    // end of a stream is exercised as well.
    ollama.pieces.back().pop_back();  // the last line ends without a line feed
    return {
        {"openai", "openai", "/v1", Reply::openai_sse(kOpenAi)},
        {"anthropic", "anthropic", "", Reply::anthropic_sse(kAnthropic)},
        {"ollama", "ollama", "", ollama},
        {"error object as the whole body", "openai", "/v1",
         Reply::json(200, R"({"error":{"message":"Model overloaded","code":"overloaded_error"}})")},
    };
}

// The events of a whole body decoded in one piece, as the reference.
std::vector<std::string> decode_at_once(WireFormat format, const std::string& body)
{
    stream::StreamParser parser(format);
    stream::LineDecoder lines;
    auto slot = usage_slot();
    std::vector<StreamEvent> events;
    // Complete lines go to the parser as they are found; what follows the last line feed stays in
    // the decoder until finish.
    lines.push(body, [&](std::string_view line) { parser.feed(line, slot, events); });
    if (auto rest = lines.finish(); !rest.empty())
        parser.feed(rest, slot, events);
    // This comes after the decoder's rest has been fed, because the parser releases pending tool
    // calls here and a late line could still belong to them.
    for (auto& e : parser.finish())
        events.push_back(std::move(e));
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(describe(e));
    return out;
}

// Expects text with bare line feeds; an existing "\r\n" would become "\r\r\n". An escaped \n
// inside JSON is a backslash and a letter, so it is left alone.
std::string crlf(std::string s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Runs 4 fixtures with 2 line endings and 6 split sizes, 48 calls in all. A split of 1 cuts
// through the four bytes of 😀 and between "\r" and "\n", and the largest split sends the body in
// one piece. The events must match the one-piece decoding in content and order.
TEST(StreamCall, RecordedStreamsGiveTheSameEventsWhateverTheChunkSplits)
{
    ScriptedServer server;
    asio::io_context io;
    for (auto& f : fixtures()) {
        for (bool use_crlf : {false, true}) {
            std::string body = use_crlf ? crlf(f.reply.body()) : f.reply.body();
            // The format is resolved from the same config as the call, so the reference and the
            // call use the same dialect.
            auto expected = decode_at_once(resolve_endpoint(config_for(f.kind, server, f.path)).format, body);
            // Without this, a decoder that gave no events at all would match itself.
            ASSERT_FALSE(expected.empty());
            for (size_t split : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), body.size()}) {
                SCOPED_TRACE(fmt::format("{} crlf={} split={}", f.name, use_crlf, split));
                Reply r = f.reply;
                // The recorded pieces are replaced by the whole body, which may have been
                // rewritten with CRLF, before it is cut anew.
                r.pieces = {body};
                r.split_every(split);
                server.push(r);
                auto out = run(io, stream_call(config_for(f.kind, server, f.path)));
                ASSERT_TRUE(out) << out.error().message;
                EXPECT_EQ(out->events, expected);
            }
        }
    }
}

TEST(StreamCall, EventsAndUsagePerDialect)
{
    ScriptedServer server;
    asio::io_context io;
    auto fx = fixtures();
    // The lambda returns a value, and a fatal gtest assertion works only in a void function. So a
    // failed call is noted with EXPECT and an empty Collected is returned, on which the later
    // checks fail without reading a missing result.
    auto get = [&](const Fixture& f) {
        Reply r = f.reply;
        server.push(r.split_every(5));
        auto out = run(io, stream_call(config_for(f.kind, server, f.path)));
        EXPECT_TRUE(out) << out.error().message;
        return out ? *out : Collected{};
    };
    auto contains = [](const Collected& c, const std::string& e) {
        return std::find(c.events.begin(), c.events.end(), e) != c.events.end();
    };
    // Joins the pieces of the answer that are shown while the final_answer arguments are still
    // arriving.
    auto answer_text = [](const Collected& c) {
        std::string s;
        for (const auto& e : c.raw)
            if (auto* a = std::get_if<stream::AnswerDelta>(&e))
                s += a->text;
        return s;
    };

    {
        SCOPED_TRACE("openai");
        auto c = get(fx[0]);
        // Stops here when there are too few events, as the index size() - 2 below would wrap
        // around on a short list.
        ASSERT_GE(c.events.size(), 3u);
        EXPECT_TRUE(contains(c, R"(TextDelta{"Héllo 😀"})"));
        EXPECT_TRUE(contains(c, R"(ReasoningDelta{"Think"})"));
        EXPECT_EQ(answer_text(c), "café 😀!");
        // Split escapes and a split surrogate pair arrive intact, in the model's order.
        EXPECT_EQ(c.events[c.events.size() - 2], R"(ToolCall{"call_a", "read_file", "{\"path\":\"a\\nb.txt\"}"})");
        EXPECT_EQ(c.events.back(),
                  R"(ToolCall{"call_b", "final_answer", "{\"answer\":\"caf\\u00e9 \\ud83d\\ude00!\"}"})");
        // The 800 cached tokens are already part of the 1000 in this dialect, so they are reported
        // beside the input and not added to it.
        EXPECT_EQ(c.usage.input, 1000u);
        EXPECT_EQ(c.usage.output, 100u);
        EXPECT_EQ(c.usage.cache_read, 800u);
    }
    {
        SCOPED_TRACE("anthropic");
        auto c = get(fx[1]);
        EXPECT_TRUE(contains(c, R"(ReasoningDelta{"Let me think"})"));
        EXPECT_TRUE(contains(c, R"(ReasoningSignature{"c2ln"})"));
        EXPECT_TRUE(contains(c, R"(TextDelta{"Ça va"})"));
        EXPECT_TRUE(contains(c, R"(ToolCall{"toolu_1", "write_file", "{\"path\": \"notes.txt\", \"content\": \"line1\\nline2 ✓\"}"})"));
        // The preview of a written file is decoded too, so the escaped \n in the arguments has to
        // become a real line feed.
        std::string previewed;
        for (const auto& e : c.raw)
            if (auto* w = std::get_if<stream::FileWriteDelta>(&e))
                previewed += w->delta;
        EXPECT_EQ(previewed, "line1\nline2 ✓");
        // Input counts every prompt token, cached or not.
        EXPECT_EQ(c.usage, (LlmUsage{2510, 300, 0, 2000, 500}));
    }
    {
        SCOPED_TRACE("ollama, last line without a line feed");
        auto c = get(fx[2]);
        // The whole list is compared, so order counts: the tool call comes before the text of the
        // last line, not at the end of the stream. Empty content still gives a TextDelta. The id
        // "call_1" has to be made on this side, as the recorded call has none.
        EXPECT_EQ(c.events, (std::vector<std::string>{R"(TextDelta{"Hel"})", R"(TextDelta{"lo ✓"})", R"(TextDelta{""})",
                                                      R"(ToolCall{"call_1", "read_file", "{\"path\":\"a.txt\"}"})",
                                                      R"(TextDelta{""})"}));
        EXPECT_EQ(c.usage.input, 12u);
        EXPECT_EQ(c.usage.output, 5u);
    }
    {
        SCOPED_TRACE("error object as the whole body");
        auto c = get(fx[3]);
        // The status was 200, so the body alone shows the failure. Message and code are joined as
        // "message (code)".
        EXPECT_EQ(c.events, (std::vector<std::string>{R"~(Error{"Model overloaded (overloaded_error)"})~"}));
    }
}

// Once a stream has opened, a failure can no longer be the result of the call. It must come as one
// last Error event, after whatever had already arrived.
TEST(StreamCall, BrokenOrCutStreamsEndWithANetworkError)
{
    ScriptedServer server;
    asio::io_context io;
    struct Case {
        const char* name;
        Reply reply;
        generate::CallOptions options;
        // The check below uses just whether this is zero: with 3 or 6 it asks for at least one
        // event besides the error, not for that exact number.
        size_t events_before;  // events expected before the error
        const char* sentence;
    };
    // Sends the first n recorded events, so n may not exceed the size of kOpenAi. With 6, the
    // arguments of call_a are complete while those of call_b stop after "caf".
    auto partial = [](size_t n) {
        Reply r = Reply::openai_sse(std::vector<std::string>(kOpenAi.begin(), kOpenAi.begin() + n), false);
        return r;
    };
    // In the last case the server keeps the connection open without sending more, so the end can
    // come only from the 300 ms limit.
    std::vector<Case> cases = {
        {"dropped before any event", partial(0).drop(), {}, 0,
         "The connection to the AI provider was closed unexpectedly."},
        {"dropped after some text", partial(3).drop(), {}, 3,
         "The connection to the AI provider was closed unexpectedly."},
        {"dropped with tool calls pending", partial(6).drop(), {}, 6,
         "The connection to the AI provider was closed unexpectedly."},
        {"cut by the time limit", partial(3).hang(), {.timeout = 300ms}, 3,
         "The AI provider did not respond in time."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        auto out = run(io, stream_call(config_for("openai", server, "/v1"), {}, {}, std::nullopt, c.options));
        // The call itself must succeed even when the connection drops before the first event,
        // because the stream had been opened by then.
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_FALSE(out->raw.empty());
        auto* err = std::get_if<stream::Error>(&out->raw.back());
        ASSERT_TRUE(err) << out->events.back();
        EXPECT_TRUE(err->message.starts_with(c.sentence)) << err->message;
        EXPECT_TRUE(err->message.ends_with(" (network_error)")) << err->message;
        // The code is read back out of the message text, so the " (network_error)" ending is a
        // format other code relies on and not mere wording.
        EXPECT_EQ(errors::error_event_code(err->message), "network_error");
        EXPECT_TRUE(errors::is_transient_stream_code("network_error"));
        // Only the final error is added; what arrived before is kept (pending
        // tool calls come out of the parser's end).
        size_t errors = std::count_if(out->raw.begin(), out->raw.end(),
                                      [](const StreamEvent& e) { return std::holds_alternative<stream::Error>(e); });
        EXPECT_EQ(errors, 1u);
        EXPECT_GE(out->raw.size(), 1u + (c.events_before > 0 ? 1u : 0u));
    }
}

// Checks the target, the body and the headers for each provider kind. The target depends on the
// base URL: the openai base already ends in /v1, while the anthropic base is bare and gets
// /v1/messages added.
TEST(StreamCall, RequestOnTheWirePerFormat)
{
    ScriptedServer server;
    asio::io_context io;
    std::vector<ToolDef> tools = {
        {"read_file", "Read a file", Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")},
        {"mcp_x_y", "Other", Json::parse(R"({"type":"object"})")}};
    std::vector<ChatRequestMessage> messages = {ChatRequestMessage::simple("system", "Be brief."),
                                                ChatRequestMessage::simple("user", "Hi")};
    struct Case {
        const char* kind;
        const char* base_path;
        const char* target;
        bool bearer;
        bool x_api_key;
        bool deepseek;
    };
    // The spaces and the capital in " Anthropic " must not keep the kind from being recognised.
    // The deepseek row expects the Anthropic path and key header, plus a web_search tool in the
    // body.
    for (const Case& c : std::vector<Case>{{"openai", "/v1", "/v1/chat/completions", true, false, false},
                                           {" Anthropic ", "", "/v1/messages", false, true, false},
                                           {"ollama", "", "/api/chat", false, false, false},
                                           {"deepseek", "", "/v1/messages", false, true, true}}) {
        SCOPED_TRACE(c.kind);
        // The same empty reply serves every row, because only the request matters here and the
        // stream merely has to open.
        server.push(Reply::openai_sse({}, true));
        LlmConfig config = config_for(c.kind, server, c.base_path);
        config.max_tokens = 1000;
        auto out = run(io, stream_call(config, messages, tools));
        ASSERT_TRUE(out) << out.error().message;
        auto got = server.requests().back();
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.target, c.target);
        ModelEndpoint endpoint = resolve_endpoint(config);
        // Tools and body are built by the functions the call is meant to use, so the comparison
        // shows that the call sends their output unchanged. The web_search check is the part that
        // does not lean on them.
        Json tool_array = generate::stream_tools(endpoint, tools);
        std::string expected = to_compact_json(
            generate::stream_request_body(tool_array, endpoint, messages, !tool_array.empty(), {}));
        EXPECT_EQ(got.body, expected);
        if (c.deepseek) {
            EXPECT_NE(got.body.find(R"("name":"web_search")"), std::string::npos);
        }
        // An empty optional demands that the header is absent. The ollama row thus checks that a
        // configured key is sent in neither header.
        EXPECT_EQ(got.header("authorization"),
                  c.bearer ? std::optional<std::string>("Bearer sk-test-SECRET-1234") : std::nullopt);
        EXPECT_EQ(got.header("x-api-key"), c.x_api_key ? std::optional<std::string>("sk-test-SECRET-1234") : std::nullopt);
        EXPECT_EQ(got.header("anthropic-version"), c.x_api_key ? std::optional<std::string>("2023-06-01") : std::nullopt);
        // Counted over the whole header list, since looking up one value by name would not reveal
        // a duplicate.
        size_t content_types = std::count_if(got.headers.begin(), got.headers.end(), [](const auto& h) {
            return http::iequals(h.first, "content-type");
        });
        EXPECT_EQ(content_types, 1u);
        EXPECT_EQ(got.header("content-type"), "application/json");
    }
    {
        SCOPED_TRACE("an empty conversation sends Continue.");
        server.push(Reply::openai_sse({}, true));
        // No messages are passed, so the user turn found in the body must have been added by the
        // call.
        auto out = run(io, stream_call(config_for("openai", server, "/v1")));
        ASSERT_TRUE(out);
        EXPECT_NE(server.requests().back().body.find(R"({"role":"user","content":"Continue."})"), std::string::npos);
    }
}

// Some providers refuse a conversation whose earlier thinking is not passed back as blocks. The
// call must then switch its form and resend by itself, remember the switch, and not loop when the
// new form is refused as well.
TEST(StreamCall, ThinkingPassBackRejectionIsResentOncePerProviderAndModel)
{
    ScriptedServer server;
    asio::io_context io;
    const std::string rejection =
        R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.1: the thinking blocks of earlier turns must be passed back"}})";
    // The assistant turn needs reasoning attached, otherwise both forms of the request would be
    // equal and the comparison of the two bodies would fail.
    auto assistant = ChatRequestMessage::simple("assistant", "Earlier answer");
    assistant.with_reasoning("Earlier thought");
    std::vector<ChatRequestMessage> messages = {ChatRequestMessage::simple("user", "Q1"), assistant,
                                                ChatRequestMessage::simple("user", "Q2")};
    // A path of this run's own: the switches it turns on are no other test's
    // nor an earlier run's, even on a port an earlier server had.
    static int runs = 0;
    LlmConfig config = config_for("anthropic", server, "/pass-back-" + std::to_string(++runs));

    // Both replies are queued beforehand because the resend happens inside the one stream_call
    // below.
    server.push(Reply::json(400, rejection));
    server.push(Reply::anthropic_sse({kAnthropic[7]}));
    auto out = run(io, stream_call(config, messages));
    ASSERT_TRUE(out) << out.error().message;
    // The caller sees just the second answer; the first rejection leaves no trace in the events.
    EXPECT_EQ(out->events, (std::vector<std::string>{R"(TextDelta{"Ça va"})"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].body, reqs[1].body) << "the resend passes thinking back in block form";
    // The endpoint is resolved anew from the config, so the switch must be kept outside the
    // endpoint object used for the call.
    EXPECT_TRUE(anthropic::thinking_passback_block_style(resolve_endpoint(config)));

    // Once switched, the same rejection is not resent.
    server.push(Reply::json(400, rejection));
    // One reply is queued and one request expected, which brings the total from 2 to 3.
    out = run(io, stream_call(config, messages));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().status, 400);
    EXPECT_EQ(server.request_count(), 3u);

    // The switch belongs to that provider and model only.
    LlmConfig other = config;
    // A new model on the same provider starts unswitched. It sends once, switches, resends and is
    // refused again, so two rejections are needed and the total goes from 3 to 5.
    other.model = "other-model";
    server.push(Reply::json(400, rejection));
    server.push(Reply::json(400, rejection));
    out = run(io, stream_call(other, messages));
    ASSERT_FALSE(out);
    EXPECT_EQ(server.request_count(), 5u);
}

TEST(StreamCall, CancellationStopsTheCallAtOnce)
{
    {
        SCOPED_TRACE("already cancelled: nothing is sent");
        ScriptedServer server;
        asio::io_context io;
        CancelToken token;
        token.cancel();
        auto out = run(io, stream_call(config_for("openai", server, "/v1"), {}, {}, token));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, "interrupted");
        EXPECT_EQ(out.error().message, "Agent interrupted.");
        // A wait that has to run out: no request may arrive within these 300 ms.
        EXPECT_FALSE(server.wait_for_requests(1, 300ms));
    }
    {
        SCOPED_TRACE("while the provider is slow to answer");
        // The answer would come after a minute: a call that ends well before
        // that was stopped by the cancellation (how fast is a benchmark's
        // business, not this test's).
        ScriptedServer server;
        server.push(Reply::openai_sse(kOpenAi).delay_head(60s));
        asio::io_context io;
        CancelToken token;
        // run() occupies this thread until the call ends, so the cancellation has to come from
        // another one. Waiting for the request makes sure the call is under way, and the 20 s
        // limit lets the thread finish even if no request comes.
        std::thread canceller([&] {
            if (server.wait_for_requests(1, 20s))
                token.cancel();
        });
        auto started = Clock::now();
        auto out = run(io, stream_call(config_for("openai", server, "/v1"), {}, {}, token));
        auto took = Clock::now() - started;
        // Joined before the first fatal assertion, because an early return with a thread still
        // joinable would end the whole test program.
        canceller.join();
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, "interrupted");
        // Half of the 60 s the server holds back its answer, so a call that simply waited for the
        // reply cannot pass.
        EXPECT_LT(took, 30s);
        EXPECT_TRUE(server.wait_client_gone(20s));
    }
    {
        SCOPED_TRACE("while the answer streams");
        ScriptedServer server;
        // A text piece and the start of call_a with unfinished arguments, after which the
        // connection stays open. A tool call may thus be pending when the cancellation comes.
        server.push(Reply::openai_sse({kOpenAi[2], kOpenAi[3]}, false).hang());
        asio::io_context io;
        CancelToken token;
        // The closure holds references and the coroutine reads them through it, so it is kept in a
        // named variable that outlives the run.
        auto work = [&]() -> asio::awaitable<std::pair<std::vector<std::string>, Clock::duration>> {
            auto stream = co_await generate::generate_stream(resolve_endpoint(config_for("openai", server, "/v1")), {}, {}, {}, token);
            EXPECT_TRUE(stream);
            std::vector<std::string> seen;
            auto first = co_await stream->events.receive();
            seen.push_back(describe(*first));
            auto at = Clock::now();
            // Cancelled only after one event has been received, so the stream is known to be
            // flowing. The loop below then takes whatever is still delivered until the channel
            // ends.
            token.cancel();
            while (auto ev = co_await stream->events.receive())
                seen.push_back(describe(*ev));
            co_return std::pair{seen, Clock::now() - at};
        };
        // The provider never ends this stream: that the events end at all
        // shows the cancellation; the limit only keeps a fault from hanging.
        auto [seen, took] = run(io, work());
        // The unfinished call_a must not come out as a ToolCall, although a normal end of the
        // parser releases pending calls, and a cancellation must not look like a failure.
        EXPECT_EQ(seen, (std::vector<std::string>{R"(TextDelta{"Héllo 😀"})"})) << "no tool calls, no error";
        EXPECT_LT(took, 30s);
        EXPECT_TRUE(server.wait_client_gone(20s));
    }
    {
        SCOPED_TRACE("the consumer drops the stream");
        // A minute of pieces: the server sees the client go long before the end.
        ScriptedServer server;
        // 3000 pieces at 20 ms each make 60 s, twice the limit used below.
        server.push(Reply::openai_sse(std::vector<std::string>(3000, kOpenAi[2])).delay_pieces(20ms));
        asio::io_context io;
        Clock::time_point dropped_at;
        auto work = [&]() -> asio::awaitable<void> {
            auto stream = co_await generate::generate_stream(resolve_endpoint(config_for("openai", server, "/v1")), {}, {}, {});
            EXPECT_TRUE(stream);
            // Receiving one event first proves that the download was running when the stream was
            // dropped.
            co_await stream->events.receive();
            // Taken as the last step of the coroutine, right before the stream goes out of scope
            // and is destroyed.
            dropped_at = Clock::now();
        };
        run(io, work());
        // Fatal on purpose: the next line reads the time the client left, which exists only once
        // it has gone.
        ASSERT_TRUE(server.wait_client_gone(30s)) << "the download must stop";
        EXPECT_LT(*server.client_gone_at() - dropped_at, 30s);
    }
}

// The stamp must move when data arrives, not just when the call starts. Two events delayed by 120
// ms each put about 240 ms between the readings, and the limit of 200 leaves some room for timing;
// a stamp set once would give 0.
TEST(StreamCall, ActivityStampFollowsTheChunks)
{
    ScriptedServer server;
    server.push(Reply::openai_sse({kOpenAi[2], kOpenAi[2]}).delay_pieces(120ms));
    asio::io_context io;
    auto work = [&]() -> asio::awaitable<std::pair<uint64_t, uint64_t>> {
        auto stream = co_await generate::generate_stream(resolve_endpoint(config_for("openai", server, "/v1")), {}, {}, {});
        // Read before the first event is received, so that it reflects the opening of the stream.
        uint64_t at_start = stream->last_activity_ms->load();
        while (co_await stream->events.receive()) {
        }
        co_return std::pair{at_start, stream->last_activity_ms->load()};
    };
    auto [start, end] = run(io, work());
    EXPECT_GE(end - start, 200u);
}

}  // namespace
}  // namespace pelunox::llm::testing
