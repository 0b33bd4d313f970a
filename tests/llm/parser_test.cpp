// Stream decoding: recorded replies of each dialect -> events and usage.
#include <gtest/gtest.h>

#include "llm/endpoint.hpp"
#include "llm/parser.hpp"
#include "stream_helpers.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using pelunox::llm::testing::decode_stream;
using V = std::vector<std::string>;

TEST(OpenAiStream, TextReasoningAndUsage)
{
    // Lines that must give no event stand among the deltas: the comment, the event line, null
    // content, both forms of [DONE], and a data line with text after its JSON, whose "x" is lost.
    // The space after "data:" is optional, and "error":null is no error.
    auto d = decode_stream(WireFormat::OpenAi, R"(
: keep-alive
data: {"choices":[{"delta":{"role":"assistant","content":""}}]}

data:{"choices":[{"delta":{"reasoning_content":"think"}}]}
data: {"choices":[{"delta":{"reasoning":"alt"}}]}
data: {"choices":[{"delta":{"reasoning_content":"","reasoning":"ignored"}}]}
data: {"choices":[{"delta":{"content":"H\u00e9llo"}}]}
data: {"choices":[{"delta":{"content":null}}]}
data: {"choices":[{"delta":{"content":"x"}}]} trailing
data: {"error":null,"choices":[{"delta":{"content":"!"}}]}
event: whatever
data: {"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":100,"completion_tokens_details":{"reasoning_tokens":60},"prompt_tokens_details":{"cached_tokens":800}}}
data: {"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":100,"prompt_tokens_details":{"cached_tokens":800}}}
data: [DONE]
[DONE]
)");
    // Empty content still gives a TextDelta, but an empty reasoning_content gives nothing and also
    // blocks the fallback to "reasoning", so "ignored" does not appear. The second usage report
    // lacks reasoning_tokens, yet the 60 from the first stays.
    EXPECT_EQ(d.events, (V{R"j(TextDelta{""})j", R"j(ReasoningDelta{"think"})j", R"j(ReasoningDelta{"alt"})j",
                           R"j(TextDelta{"Héllo"})j", R"j(TextDelta{"!"})j"}));
    // The repeated cumulative report is counted once; uncached prompt tokens
    // stay plain input.
    EXPECT_EQ(d.usage, (LlmUsage{1000, 100, 60, 800, 0}));
}

TEST(OpenAiStream, ErrorsAndUsageFallbacks)
{
    // An error takes over its line, so the "lost" text gives no event. The code goes in
    // parentheses after the message, or the type when there is no code; a bare string is replaced
    // by a fixed text.
    auto d = decode_stream(WireFormat::OpenAi, R"(
data: {"error":{"message":"Upstream overloaded","code":"overloaded"},"choices":[{"delta":{"content":"lost"}}]}
data: {"error":{"message":"m","type":"t"}}
data: {"error":"just text"}
data: {"choices":[],"usage":{"prompt_tokens":50,"completion_tokens":-1,"prompt_cache_hit_tokens":30,"prompt_tokens_details":{"cached_tokens":1.5}}}
)");
    EXPECT_EQ(d.events, (V{R"j(Error{"Upstream overloaded (overloaded)"})j", R"j(Error{"m (t)"})j",
                           R"j(Error{"Provider error"})j"}));
    // Counts that are not unsigned integers are passed over: -1 leaves output at 0, and the 1.5 in
    // cached_tokens lets prompt_cache_hit_tokens supply the 30.
    EXPECT_EQ(d.usage, (LlmUsage{50, 0, 0, 30, 0}));

    auto none = decode_stream(WireFormat::OpenAi, "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n");
    // Tells a reply without a usage report from one that reports zeros.
    EXPECT_FALSE(none.has_usage);
}

TEST(OpenAiStream, ToolCallsComeOutInTheModelsOrder)
{
    // Fragments are gathered by index while two calls alternate. The empty id and name in the
    // later fragment for index 1 must not wipe "call_a" and "read_file".
    auto d = decode_stream(WireFormat::OpenAi, R"(
data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_a","function":{"name":"read_file","arguments":""}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_z","function":{"name":"run_bash","arguments":"{\"cmd\":"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"","function":{"name":"","arguments":"{\"path\":\"a\"}"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"ls\"}"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"call_n","function":{"arguments":"{}"}}]}}]}
data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]}
)");
    // Index 0 comes out first although it arrived second, with its pieces {"cmd": and "ls"}
    // joined. The call at index 2 gets no name and gives no event.
    EXPECT_EQ(d.events, (V{R"j(ToolCall{"call_z", "run_bash", "{\"cmd\":\"ls\"}"})j",
                           R"j(ToolCall{"call_a", "read_file", "{\"path\":\"a\"}"})j"}));
}

TEST(OpenAiStream, IndexLessDeltasContinueTheLatestCall)
{
    // A fragment with neither index, id nor name extends the latest call: {"x" and :1} become
    // {"x":1}. A new id begins a call, the same id again continues it, and a name without an id
    // begins another.
    auto d = decode_stream(WireFormat::OpenAi, R"(
data: {"choices":[{"delta":{"tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{\"x\""}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"id":"c2","function":{"name":"b","arguments":"{}"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"id":"c2","function":{"arguments":""}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"c","arguments":"[]"}}]}}]}
)");
    // No finish_reason arrives, so the end of the reply alone must release the calls.
    EXPECT_EQ(d.events, (V{R"j(ToolCall{"c1", "a", "{\"x\":1}"})j", R"j(ToolCall{"c2", "b", "{}"})j",
                           R"j(ToolCall{"", "c", "[]"})j"}));
}

TEST(AnthropicStream, FullReply)
{
    auto d = decode_stream(WireFormat::Anthropic, R"(
event: message_start
data: {"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":10,"cache_read_input_tokens":2000,"cache_creation_input_tokens":500,"output_tokens":1}}}

event: content_block_start
data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}}
data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me see"}}
data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":""}}
data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM"}}
data: {"type":"content_block_stop","index":0}
event: ping
data: {"type":"ping"}
data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}}
data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Sure."}}
data: {"type":"content_block_stop","index":1}
data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}}}
data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}}
data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a"}}
data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":".txt\"}"}}
data: {"type":"content_block_stop","index":2}
data: {"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":150}}
data: {"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":300}}
data: {"type":"message_stop"}
)");
    // Empty pieces, pings and event lines give no events. The tool input is joined as text, so the
    // space in {"path": "a.txt"} survives. Input below is 10 + 2000 + 500 = 2510, and the output
    // counts 1, 150 and 300 end as 300.
    EXPECT_EQ(d.events,
              (V{R"j(ReasoningDelta{"Let me see"})j", R"j(ReasoningSignature{"EqQBCgIYAhIM"})j",
                 R"j(TextDelta{"Sure."})j", R"j(ToolCall{"toolu_1", "read_file", "{\"path\": \"a.txt\"}"})j"}));
    // input counts every prompt token; output is cumulative, not summed.
    EXPECT_EQ(d.usage, (LlmUsage{2510, 300, 0, 2000, 500}));
}

TEST(AnthropicStream, ToolBlocksServerToolsAndErrors)
{
    auto d = decode_stream(WireFormat::Anthropic, R"(
data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t0","name":"datetime","input":{"tz":"UTC"}}}
data: {"type":"content_block_stop","index":0}
data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"git","input":{}}}
data: {"type":"content_block_stop","index":1}
data: {"type":"content_block_start","index":2,"content_block":{"type":"server_tool_use","id":"s1","name":"web_search","input":{}}}
data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"query\":\"x\"}"}}
data: {"type":"content_block_start","index":3,"content_block":{"type":"web_search_tool_result","tool_use_id":"s1","content":[{"type":"web_search_result","url":"https://e.test"}]}}
data: {"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"t4","name":"never_stopped","input":{}}}
data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}
data: {"type":"error"}
data: {"type":"content_block_start","content_block":{"type":"tool_use","id":"t5","input":{}}}
data: {"type":"content_block_stop"}
)");
    // Input that came with the start event is written out compactly, but an empty input object
    // becomes an empty string. The server call has no stop event of its own and comes out last,
    // behind its result and both errors. The unfinished t4 and the nameless t5 give no event.
    EXPECT_EQ(d.events,
              (V{R"j(ToolCall{"t0", "datetime", "{\"tz\":\"UTC\"}"})j", R"j(ToolCall{"t1", "git", ""})j",
                 R"j(ServerToolResult{"s1", "web_search", [{"type":"web_search_result","url":"https://e.test"}]})j",
                 R"j(Error{"Overloaded (overloaded_error)"})j", R"j(Error{"Provider error"})j",
                 R"j(ToolCall{"s1", "web_search", "{\"query\":\"x\"}", server})j"}));
}

TEST(AnthropicStream, PlainErrorBodyFedAsALine)
{
    // A failed request can answer with plain JSON instead of a stream: without a "data:" prefix or
    // a "type", it is still read as an error.
    auto d = decode_stream(WireFormat::Anthropic,
                           R"({"error":{"message":"Invalid model","code":"model_not_found"}})");
    EXPECT_EQ(d.events, (V{R"j(Error{"Invalid model (model_not_found)"})j"}));
}

TEST(OllamaStream, LinesToolCallsUsageAndErrors)
{
    auto d = decode_stream(WireFormat::Ollama, R"(
{"message":{"role":"assistant","content":"Hi"},"done":false,"prompt_eval_count":99}
data: {"message":{"content":"ignored"}}
[DONE]
{"message":{"content":"","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"a"}}},{"function":{"name":"run_bash","arguments":"{\"cmd\":\"ls\"}"}}]},"done":false}
{"message":{"content":"","tool_calls":[{"function":{"name":"x","arguments":"not json"}},{"function":{"arguments":[1]}}]},"done":false}
{"message":{"content":""},"done":true,"prompt_eval_count":12,"eval_count":34}
{"error":"model 'llama9' not found"}
)");
    // The calls carry no ids, so they are numbered call_1 to call_4, counting on across lines.
    // Arguments given as a string are read as the object they hold; "not json" and [1] both become
    // {}. Empty content still gives a TextDelta, ahead of the calls on its line.
    EXPECT_EQ(d.events, (V{R"j(TextDelta{"Hi"})j", R"j(TextDelta{""})j",
                           R"j(ToolCall{"call_1", "read_file", "{\"path\":\"a\"}"})j",
                           R"j(ToolCall{"call_2", "run_bash", "{\"cmd\":\"ls\"}"})j", R"j(TextDelta{""})j",
                           R"j(ToolCall{"call_3", "x", "{}"})j", R"j(ToolCall{"call_4", "", "{}"})j",
                           R"j(TextDelta{""})j", R"j(Error{"model 'llama9' not found"})j"}));
    // The 99 on the first, unfinished line is neither kept nor added; the counts are those of the
    // line with "done":true.
    EXPECT_EQ(d.usage, (LlmUsage{12, 34, 0, 0, 0}));
}

TEST(StreamParser, FormatOfTheEndpointAndFinishOnce)
{
    auto format_of = [](const char* kind) {
        LlmConfig c;
        c.provider = kind;
        return stream::StreamParser(resolve_endpoint(c).format).format();
    };
    EXPECT_EQ(format_of("Ollama"), WireFormat::Ollama);
    EXPECT_EQ(format_of("ANTHROPIC"), WireFormat::Anthropic);
    // DeepSeek is spoken to in the Anthropic format, while openrouter is taken as
    // OpenAI-compatible.
    EXPECT_EQ(format_of("deepseek"), WireFormat::Anthropic);
    EXPECT_EQ(format_of("openrouter"), WireFormat::OpenAi);
    stream::StreamParser p(WireFormat::OpenAi);
    auto slot = usage_slot();
    p.feed(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"n","arguments":"{}"}}]}}]})", slot);
    // The arguments are complete after the one feed, yet the call is held back until finish, since
    // more fragments could follow. A second finish must give nothing, or the same call would be
    // handed out twice.
    EXPECT_EQ(p.finish().size(), 1u);
    EXPECT_TRUE(p.finish().empty());
}

TEST(LineJson, AcceptsExactlyWhatTheJsonGrammarAccepts)
{
    // Inputs at the edges of the grammar: lone surrogate escapes, a leading zero, numbers cut
    // short, raw control characters, trailing text, and bytes that are not UTF-8, such as a
    // cut-off C3, an encoded surrogate (ED A0 80) and a code point past U+10FFFF (F4 90 80 80).
    const std::string cases[] = {
        R"({"a":1})", R"( {"a" : [1, 2.5e-3, -0, true, false, null]} )", R"({"a":1,})", R"([1,2)",
        R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00x")", R"("\u00zz")", R"("a\qb")", "01", "-",
        "1.", "1e", "-0.0E+5", "tru", "nul", "{}x", "{} {}", "\"tab\there\"", "\"raw\x01\"",
        "\"\xc3\xa9\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", R"({"a":{"b":{"c":[]}}})",
        R"({"a" 1})", R"([,1])", R"({,})", "", "   ", R"({"k":"v","k":"w"})", "[\"\\/\"]",
    };
    for (const auto& text : cases) {
        stream::LineJson j;
        // The expected answer comes from the JSON library at run time, so a new case needs no
        // verdict beside it.
        bool nlohmann_ok = Json::accept(text);
        EXPECT_EQ(j.parse(text), nlohmann_ok) << text;
    }
    // Values read back as nlohmann reads them.
    stream::LineJson j;
    ASSERT_TRUE(j.parse(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":18446744073709551615,"big":18446744073709551616,"neg":-1,"f":1.0,"k":1,"k":2})"));
    auto root = j.root();
    EXPECT_EQ(j.string(j.get(root, "s")), Json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").get<std::string>());
    EXPECT_EQ(j.uint(j.get(root, "n")), UINT64_MAX);
    // A value that is no unsigned 64-bit integer gives nullopt instead of being wrapped or
    // clamped: one past the maximum, -1, and also 1.0, which is whole but written as a fraction.
    EXPECT_EQ(j.uint(j.get(root, "big")), std::nullopt);
    EXPECT_EQ(j.uint(j.get(root, "neg")), std::nullopt);
    EXPECT_EQ(j.uint(j.get(root, "f")), std::nullopt);
    // The last of two equal keys wins, as in the JSON library.
    EXPECT_EQ(j.uint(j.get(root, "k")), 2u);
    EXPECT_FALSE(j.get(root, "missing").ok());
    // Nesting beyond the reader's depth limit is refused rather than recursed.
    EXPECT_FALSE(j.parse(std::string(100000, '[') + std::string(100000, ']')));
}
