// Byte-exact request bodies per wire format, streamed and not.
#include <gtest/gtest.h>

#include "core/json/json_text.hpp"
#include "llm/anthropic.hpp"
#include "llm/endpoint.hpp"
#include "llm/request_body.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using M = ChatRequestMessage;

namespace {

LlmConfig wire_config(std::string kind, std::string model = "m")
{
    LlmConfig c;
    c.provider = std::move(kind);
    c.model = std::move(model);
    return c;
}

// The bodies as the calls build them for a configuration.
std::string plain_body(const LlmConfig& c, const std::vector<M>& m, const std::vector<std::string>& stop = {})
{
    return to_compact_json(generate::request_body(resolve_endpoint(c), m, stop));
}

// The streamed body as it is sent, which must be the bytes of the body's
// tree written compactly.
std::string stream_body(const LlmConfig& c, const std::vector<M>& m, const std::vector<ToolDef>& tools = {},
                        const std::vector<std::string>& stop = {})
{
    ModelEndpoint e = resolve_endpoint(c);
    // The endpoint decides the shape of the tool array. Both writers below get this same array, so
    // a difference between them lies in the writing.
    Json t = generate::stream_tools(e, tools);
    std::string sent = generate::stream_request_text(t, e, m, !t.empty(), stop);
    // Each body made through this helper is also checked against the tree. EXPECT, because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_EQ(sent, to_compact_json(generate::stream_request_body(t, e, m, !t.empty(), stop)));
    return sent;
}

const std::vector<M> kConvo{M::simple("system", "S"), M::simple("user", "hi")};
const std::vector<std::string> kStop{"Observation:", "</code>"};

}  // namespace

TEST(RequestBody, OpenAiCompatible)
{
    LlmConfig c = wire_config("openai");
    // Whole strings are compared, so the order of the keys is fixed by these tests too.
    EXPECT_EQ(plain_body(c, kConvo),
              R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}]})");
    EXPECT_EQ(
        stream_body(c, kConvo),
        R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"stream":true,"stream_options":{"include_usage":true}})");
    c.max_tokens = 1000;
    c.reasoning_effort = "high";
    std::vector<ToolDef> tools{{"read_file", "Read", Json::parse(R"({"type":"object"})")}};
    // The optional keys have fixed places: max_tokens goes between "stream" and "stream_options",
    // and tools, stop words and effort follow.
    EXPECT_EQ(
        stream_body(c, kConvo, tools, kStop),
        R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"stream":true,"max_tokens":1000,)"
        R"("stream_options":{"include_usage":true},"tools":[{"type":"function","function":{"name":"read_file","description":"Read","parameters":{"type":"object"}}}],)"
        R"("stop":["Observation:","</code>"],"reasoning_effort":"high"})");
    // The non-streamed body never carries max_tokens, tools or stream keys.
    EXPECT_EQ(
        plain_body(c, kConvo, kStop),
        R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"hi"}],"stop":["Observation:","</code>"],"reasoning_effort":"high"})");
    // An empty system message still leads the array; only the first counts.
    EXPECT_EQ(
        plain_body(wire_config("openai"), {M::simple("system", ""), M::simple("user", "u"), M::simple("system", "2")}),
        R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"u"}]})");
}

TEST(RequestBody, Anthropic)
{
    LlmConfig c = wire_config(" Anthropic ");
    // The system text leaves the messages for a key of its own. This format requires max_tokens,
    // so 4096 is sent when nothing is configured.
    EXPECT_EQ(plain_body(c, kConvo),
              R"({"model":"m","max_tokens":4096,"system":"S","messages":[{"role":"user","content":"hi"}]})");
    c.thinking = true;
    c.max_tokens = 8000;
    std::vector<ToolDef> tools{{"read_file", "R", Json::object()}, {"plugin_x", "P", Json::object()}};
    // 8000 is above the thinking budget of 2048 and goes out unchanged. Stop words are named
    // stop_sequences in this format.
    EXPECT_EQ(
        stream_body(c, kConvo, tools, kStop),
        R"({"model":"m","max_tokens":8000,"stream":true,"system":"S","messages":[{"role":"user","content":"hi"}],)"
        R"("tools":[{"name":"read_file","description":"R","input_schema":{}},{"name":"plugin_x","description":"P","input_schema":{},"defer_loading":true}],)"
        R"("stop_sequences":["Observation:","</code>"],"thinking":{"type":"enabled","budget_tokens":2048}})");
    // The non-streamed body never asks for thinking.
    EXPECT_EQ(plain_body(c, kConvo),
              R"({"model":"m","max_tokens":8000,"system":"S","messages":[{"role":"user","content":"hi"}]})");
    // max_tokens stays above the thinking budget.
    c.max_tokens = 1000;
    // 1000 is below the budget of 2048, so the two are added: 3048. That leaves the configured
    // 1000 tokens for the answer itself.
    EXPECT_EQ(
        stream_body(c, {M::simple("user", "hi")}),
        R"({"model":"m","max_tokens":3048,"stream":true,"messages":[{"role":"user","content":"hi"}],"thinking":{"type":"enabled","budget_tokens":2048}})");
    c.thinking = false;
    EXPECT_EQ(stream_body(c, {M::simple("user", "hi")}),
              R"({"model":"m","max_tokens":1000,"stream":true,"messages":[{"role":"user","content":"hi"}]})");
    // An empty system text sends no "system".
    EXPECT_EQ(plain_body(wire_config("anthropic"), {M::simple("system", ""), M::simple("user", "u")}),
              R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"u"}]})");
}

TEST(RequestBody, AnthropicPromptCache)
{
    LlmConfig c = wire_config("anthropic", "claude-sonnet-4");
    c.prompt_caching = true;
    std::string system(5000, 's');
    std::vector<M> convo{M::simple("system", system), M::simple("user", "hi")};
    std::vector<ToolDef> tools{{"plugin_x", "P", Json::object()}};
    // Three places get a cache mark: the system text, the user message and the last tool. A text
    // carries its mark in a block, so both texts turn from plain strings into block arrays.
    EXPECT_EQ(
        stream_body(c, convo, tools),
        R"({"model":"claude-sonnet-4","max_tokens":4096,"stream":true,)"
        R"("system":[{"type":"text","text":")" +
            system +
            R"(","cache_control":{"type":"ephemeral"}}],)"
            R"("messages":[{"role":"user","content":[{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}}]}],)"
            R"("tools":[{"name":"plugin_x","description":"P","input_schema":{},"defer_loading":true,"cache_control":{"type":"ephemeral"}}]})");
    // Rebuilding from the same tool array marks the last tool only once.
    ModelEndpoint e = resolve_endpoint(c);
    // Both builds share this one array. A build that marked the last tool in place would leave the
    // mark behind in t, so the array must come through unchanged.
    Json t = generate::stream_tools(e, tools);
    auto once = generate::stream_request_body(t, e, convo, true, {});
    auto twice = generate::stream_request_body(t, e, convo, true, {});
    EXPECT_EQ(once, twice);
    EXPECT_EQ(t.back().find("cache_control"), t.back().end());
    // No tools: no "tools" key.
    EXPECT_EQ(stream_body(c, convo).find("\"tools\""), std::string::npos);
}

TEST(RequestBody, DeepSeekGetsAnthropicBodyAndSearchTool)
{
    LlmConfig c = wire_config("deepseek", "deepseek-chat");
    c.prompt_caching = true;
    std::vector<M> convo{M::simple("system", std::string(5000, 's')), M::simple("user", "hi")};
    // No tools are passed in and yet the body offers web_search, which DeepSeek requests get
    // added.
    std::string body = stream_body(c, {M::simple("user", "hi")});
    EXPECT_EQ(
        body,
        R"({"model":"deepseek-chat","max_tokens":4096,"stream":true,"messages":[{"role":"user","content":"hi"}],)"
        R"("tools":[{"name":"web_search","description":"Search the web. Use this when you need current, up-to-date information or answers to questions about recent events.",)"
        R"("input_schema":{"type":"object","properties":{"query":{"type":"string","description":"The search query"}},"required":["query"]}}]})");
    // Tools in the Anthropic shape without deferred loading; never cache marks.
    std::vector<ToolDef> tools{{"plugin_x", "P", Json::object()}};
    // The caller's tools come first, with web_search behind them. Under the Anthropic kind
    // plugin_x would carry defer_loading.
    std::string with_tools = stream_body(c, convo, tools);
    EXPECT_EQ(with_tools.find("defer_loading"), std::string::npos);
    // Caching is on and the system text is as long as the one marked in AnthropicPromptCache, so
    // the missing mark is not due to a short text.
    EXPECT_EQ(with_tools.find("cache_control"), std::string::npos);
    EXPECT_NE(
        with_tools.find(R"("tools":[{"name":"plugin_x","description":"P","input_schema":{}},{"name":"web_search")"),
        std::string::npos);
}

TEST(RequestBody, Ollama)
{
    LlmConfig c = wire_config("Ollama ");
    M calls = M::simple("assistant", "checking");
    calls.tool_calls = std::vector<ToolCallRef>{ToolCallRef::make("call_1", "read_file", R"({"path":"a"})"),
                                                ToolCallRef::make("call_2", "t", "oops")};
    std::vector<M> convo{M::simple("system", "S"),
                         M::simple("user", "see").with_images({"data:image/png;base64,QUJD", "https://x/y.png"}), calls,
                         M::simple("tool", "r"), M::simple("system", "second")};
    // The embedded image is reduced to its base64 part "QUJD" and the web link is dropped. Call
    // arguments go out as objects, the unreadable "oops" as {}, without the call ids. The later
    // system message stays in its place, unlike in the OpenAI-compatible body, and stop words go
    // under "options".
    EXPECT_EQ(
        plain_body(c, convo, kStop),
        R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"see","images":["QUJD"]},)"
        R"({"role":"assistant","content":"checking","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"a"}}},{"function":{"name":"t","arguments":{}}}]},)"
        R"({"role":"tool","content":"r"},{"role":"system","content":"second"}],"stream":false,"options":{"stop":["Observation:","</code>"]}})");
    std::vector<ToolDef> tools{{"read_file", "R", Json::object()}};
    EXPECT_EQ(stream_body(c, {M::simple("user", "hi")}, tools),
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,)"
              R"("tools":[{"type":"function","function":{"name":"read_file","description":"R","parameters":{}}}]})");
    // "stream":false is written out, while "options" is left out when there are no stop words.
    EXPECT_EQ(plain_body(c, {M::simple("user", "hi")}),
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":false})");
}

TEST(RequestBody, PassBackSwitchChangesTheRebuiltBody)
{
    // A base of this run's own: the switch it turns on is no other test's,
    // nor an earlier run's in the same process.
    static int runs = 0;
    const std::string base = "https://pass-back-body-" + std::to_string(++runs) + ".deepseek.invalid";
    LlmConfig c = wire_config("deepseek", "deepseek-reasoner");
    c.base_url = base;
    std::vector<M> convo{M::simple("user", "q"), M::simple("assistant", "a"), M::simple("user", "more")};
    std::string before = plain_body(c, convo);
    EXPECT_EQ(
        before,
        R"({"model":"deepseek-reasoner","max_tokens":4096,"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"},{"role":"user","content":"more"}]})");
    // The switch is not stored in c: the next plain_body resolves c afresh and still sees it, so
    // it is process-wide state tied to provider and model.
    anthropic::set_thinking_passback_block_style(resolve_endpoint(c));
    // The assistant turn has no reasoning of its own, yet now gets a thinking block with empty
    // text ahead of its answer. User turns stay plain strings.
    EXPECT_EQ(
        plain_body(c, convo),
        R"({"model":"deepseek-reasoner","max_tokens":4096,"messages":[{"role":"user","content":"q"},)"
        R"({"role":"assistant","content":[{"type":"thinking","thinking":""},{"type":"text","text":"a"}]},{"role":"user","content":"more"}]})");
    // Another model of the same provider is unaffected.
    LlmConfig other = wire_config("deepseek", "deepseek-chat");
    other.base_url = base;
    EXPECT_EQ(plain_body(other, convo).find("thinking"), std::string::npos);
}

// What the streamed OpenAI-compatible body writes message by message: every
// shape of message, texts that need escapes or are not UTF-8, model names
// that need escapes, with and without a system message, tools, stop words,
// thinking (plain and in blocks) and either effort format.
TEST(RequestBody, StreamedOpenAiTextIsTheTreeWrittenCompactly)
{
    M calls = M::simple("assistant", "looking").with_reasoning("why \"not\"");
    // The first arguments hold a JSON escape, whose backslash must itself be escaped when they are
    // sent as a string. The second call has a control character in its id and a byte that is not
    // UTF-8 in its arguments.
    calls.tool_calls = std::vector<ToolCallRef>{ToolCallRef::make("call_1", "read_file", R"({"path":"a\nb"})"),
                                                ToolCallRef::make("call_\x01", "t", "not json \xFF")};
    // A list that is present but empty, as opposed to no list at all.
    M no_calls = M::simple("assistant", "");
    no_calls.tool_calls = std::vector<ToolCallRef>{};
    // CR, LF, tab, quotes and backslash, then a two-byte letter, the line separator U+2028, DEL
    // and a control character without a short escape.
    M result = M::simple("tool", "line\r\n\t\"quoted\" \\ caf\xC3\xA9 \xE2\x80\xA8 \x7F \x1F end");
    result.tool_call_id = "call_1";
    M orphan = M::simple("tool", "no id");
    // Beyond the shapes of message there are sequences cut short, overlong forms, an encoded
    // surrogate and a code point past U+10FFFF. The length 12 in the last text is needed, or the
    // string would end at its NUL.
    const std::vector<M> rich{
        M::simple("system", "You are \"S\".\n\xF0\x9F\x98\x80"),
        M::simple("user", "see").with_images({"data:image/png;base64,QUJD", "https://x/y.png"}),
        M::simple("user", " \t").with_images({"https://x/z.png"}),
        calls,
        result,
        orphan,
        no_calls,
        M::simple("assistant", "plain").with_reasoning("r"),
        M::simple("assistant", "").with_reasoning("only reasoning"),
        M::simple("assistant", "drawn").with_images({"https://x/d.png"}).with_reasoning("saw"),
        M::simple("assistant", "bad \xC3 cut \xE2\x82"),
        M::simple("user", "overlong \xC0\x80 \xE0\x80\x80 surrogate \xED\xA0\x80 high \xF4\x90\x80\x80"),
        M::simple("system", "a second system message"),
        M::simple("user", std::string("nul \0 inside", 12))};
    const std::vector<M> no_system{M::simple("user", "hi"), M::simple("assistant", "")};
    std::vector<ToolDef> tools{{"read_file", "Read \"it\"", Json::parse(R"({"type":"object","x":[1,2.5,null]})")}};

    struct Case {
        const char* name;
        LlmConfig config;
        std::vector<M> messages;
        bool tools;
        bool stop;
    };
    LlmConfig thinking = wire_config("openai", "reasoner \"x\" \xC3\xA9");
    thinking.thinking = true;
    thinking.reasoning_effort = "high";
    thinking.max_tokens = 77;
    LlmConfig kwargs = wire_config("openai");
    kwargs.effort_format = "chat_template_kwargs";
    kwargs.reasoning_effort = "low";
    LlmConfig blocks = wire_config("openai", "reasoner-blocks");
    // The switch outlasts this test, so it is set on a base of its own and the other rows stay
    // without it. It has to be on before the loop builds the bodies.
    blocks.base_url = "https://streamed-blocks.invalid";
    blocks.thinking = true;
    anthropic::set_thinking_passback_block_style(resolve_endpoint(blocks));
    const std::vector<Case> cases = {
        {"plain", wire_config("openai"), rich, false, false},
        {"tools and stop", wire_config("openai"), rich, true, true},
        {"no system message", wire_config("openai"), no_system, true, false},
        {"no messages", wire_config("openai"), {}, false, true},
        {"thinking, effort, max tokens", thinking, rich, true, true},
        {"template kwargs", kwargs, rich, false, true},
        {"thinking blocks passed back", blocks, rich, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelEndpoint e = resolve_endpoint(c.config);
        Json t = generate::stream_tools(e, c.tools ? tools : std::vector<ToolDef>{});
        const std::vector<std::string> stop = c.stop ? kStop : std::vector<std::string>{};
        // No expected text is spelled out: the tree is the reference, and the tests above pin its
        // bytes. A new message shape needs a line in rich and nothing more.
        EXPECT_EQ(generate::stream_request_text(t, e, c.messages, !t.empty(), stop),
                  to_compact_json(generate::stream_request_body(t, e, c.messages, !t.empty(), stop)));
    }
}

// A string is written as the JSON library writes it, for every byte and pair
// of bytes in any context and for the three- and four-byte forms around the
// edges of what UTF-8 allows, whether the text is UTF-8 or not.
TEST(RequestBody, StringsAreWrittenAsTheLibraryWritesThem)
{
    // Starting from "[" shows that append_string adds to what is there and does not replace it.
    auto same = [](const std::string& text) {
        std::string written = "[";
        json_text::append_string(written, text);
        return written == "[" + to_compact_json(Json(text));
    };
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // Built from a list of characters, so a zero byte counts like any other, where a C
            // string would end. 256 x 256 gives 65536 pairs.
            std::string text = {'x', static_cast<char>(a), static_cast<char>(b), 'y'};
            ASSERT_TRUE(same(text)) << a << " " << b;
            // The pair alone, so that it is also met at the very start and end of a text.
            ASSERT_TRUE(same(text.substr(1, 2))) << a << " " << b;
        }
    // Leads E0 to EF open three-byte forms and F0 to F7 four-byte ones, of which F5 and up are not
    // valid. The second byte runs past both ends of the continuation range 80 to BF, which also
    // takes in the narrower limits after E0, ED, F0 and F4. 24 x 86 x 5 x 5 gives 51600 texts.
    for (int lead = 0xE0; lead <= 0xF7; ++lead)
        for (int second = 0x70; second <= 0xC5; ++second)
            for (int third : {0x41, 0x7F, 0x80, 0xBF, 0xC0})
                for (int fourth : {-1, 0x41, 0x80, 0xBF, 0xC0}) {
                    std::string text = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
                    // -1 stands for no fourth byte: the text then ends after the third, which cuts
                    // a four-byte form short.
                    if (fourth >= 0)
                        text += static_cast<char>(fourth);
                    ASSERT_TRUE(same(text)) << lead << " " << second << " " << third << " " << fourth;
                    ASSERT_TRUE(same("long ASCII run first " + text + " and after")) << lead << " " << second;
                }
    // The explicit length keeps the NUL inside the text.
    EXPECT_TRUE(same(std::string("nul \0 and \x1F \x7F", 14)));
    EXPECT_TRUE(same(""));
}
