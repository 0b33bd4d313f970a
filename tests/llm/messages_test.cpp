// Chat request records and their OpenAI-compatible and Anthropic wire forms.
#include <gtest/gtest.h>

#include "llm/anthropic.hpp"
#include "llm/endpoint.hpp"
#include "llm/openai.hpp"

using namespace pelunox;
using namespace pelunox::llm;
using M = ChatRequestMessage;

namespace {

// Sets the call list even when it is empty, and a present but empty list is not the same as none.
// Content can be given to show what the wire forms do with text beside calls.
M assistant_calls(std::vector<ToolCallRef> calls, std::string content = "")
{
    M m = M::simple("assistant", std::move(content));
    m.tool_calls = std::move(calls);
    return m;
}

// The id is optional so that tests can build a result that names no call.
M tool_result(std::optional<std::string> id, std::string content)
{
    M m = M::simple("tool", std::move(content));
    m.tool_call_id = std::move(id);
    return m;
}

// Compares through compact JSON text, so key order and absent keys are checked along with the
// values.
std::string openai_wire(const std::vector<M>& m, bool thinking, bool block_style = false)
{
    return to_compact_json(openai::openai_messages(m, thinking, block_style));
}

std::string anthropic_wire(const std::vector<M>& m, bool thinking, bool block_style = false)
{
    return to_compact_json(anthropic::anthropic_messages(m, thinking, block_style));
}

}  // namespace

TEST(ChatRecords, Builders)
{
    // A plain message leaves its optional parts unset rather than empty, which the wire writers
    // rely on to choose a shape.
    M m = M::simple("user", "");
    EXPECT_FALSE(m.tool_calls || m.tool_call_id || m.provider_blocks || m.reasoning);
    EXPECT_TRUE(m.images.empty());
    // Blank reasoning counts as none, but real reasoning is stored with its surrounding spaces,
    // because the text is not trimmed on the way in.
    m.with_reasoning(" \t\n");
    EXPECT_FALSE(m.reasoning);
    m.with_reasoning("  why  ");
    EXPECT_EQ(m.reasoning, "  why  ");
    // Passing blank text also clears reasoning set earlier; it is not a call without effect.
    m.with_reasoning("");
    EXPECT_FALSE(m.reasoning);
    // Each call replaces the image list instead of adding to it, so the second, empty list leaves
    // no images.
    m.with_images({"a"}).with_images({});
    EXPECT_TRUE(m.images.empty());
    M p = M::with_provider_blocks({});
    EXPECT_EQ(p.role, "assistant");
    // An empty block list is still present. The assertion guards the dereference on the next line.
    ASSERT_TRUE(p.provider_blocks);
    EXPECT_TRUE(p.provider_blocks->empty());
    // Calls are ordinary client tools unless the flag is set by hand afterwards.
    EXPECT_FALSE(ToolCallRef::make("i", "n", "{}").server_tool);
}

TEST(OpenAiMessages, Shapes)
{
    std::vector<M> convo{
        M::simple("system", "sys"),
        M::simple("user", "hi"),
        assistant_calls({ToolCallRef::make("c1", "read_file", R"({"path":"a"})")}, "ignored"),
        tool_result(std::nullopt, "r1"),
        M::simple("user", "  ").with_images({"data:image/png;base64,AAA"}),
        M::simple("user", "look").with_images({"https://x/a.png", "data:image/jpeg;base64,BBB"}),
        M::simple("assistant", "done").with_reasoning("because"),
    };
    // The system message is left out of the list. The turn with calls sends null content, so
    // "ignored" disappears, and its arguments stay an escaped string. A missing call id is written
    // as an empty string. The blank user text yields no text part, only its image. Reasoning that
    // exists is sent even with thinking off.
    EXPECT_EQ(openai_wire(convo, false),
              R"([{"role":"user","content":"hi"},)"
              R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}]},)"
              R"({"role":"tool","tool_call_id":"","content":"r1"},)"
              R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}]},)"
              R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"https://x/a.png"}},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,BBB"}}]},)"
              R"({"role":"assistant","content":"done","reasoning_content":"because"}])");
    EXPECT_EQ(openai_wire({M::simple("system", "x")}, true), "[]");
    // A user message carrying calls goes out as an assistant turn.
    M user_calls = M::simple("user", "x");
    // The list is present but empty, and that alone selects the form for calls: the role changes
    // and the text "x" is replaced by null.
    user_calls.tool_calls = std::vector<ToolCallRef>{};
    EXPECT_EQ(openai_wire({user_calls}, false), R"([{"role":"assistant","content":null,"tool_calls":[]}])");
}

TEST(OpenAiMessages, ReasoningPassBack)
{
    std::vector<M> convo{M::simple("user", "q"), M::simple("assistant", "a"),
                         assistant_calls({ToolCallRef::make("c", "t", "{}")})};
    // With thinking on, assistant turns that have no reasoning still get an empty
    // reasoning_content; the user turn gets none.
    EXPECT_EQ(openai_wire(convo, true),
              R"([{"role":"user","content":"q"},{"role":"assistant","content":"a","reasoning_content":""},)"
              R"({"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"t","arguments":"{}"}}],"reasoning_content":""}])");
    // Block style moves the reasoning into a thinking part ahead of the text. The turn with calls
    // keeps the separate reasoning_content field as well, while the plain answer without reasoning
    // does not.
    EXPECT_EQ(openai_wire(convo, true, true),
              R"([{"role":"user","content":"q"},)"
              R"({"role":"assistant","content":[{"type":"thinking","thinking":""},{"type":"text","text":"a"}]},)"
              R"({"role":"assistant","content":[{"type":"thinking","thinking":""}],"tool_calls":[{"id":"c","type":"function","function":{"name":"t","arguments":"{}"}}],"reasoning_content":""}])");
    // An empty answer adds no text part, and real reasoning is written both as a block and in the
    // field.
    EXPECT_EQ(openai_wire({M::simple("assistant", "").with_reasoning("r")}, true, true),
              R"([{"role":"assistant","content":[{"type":"thinking","thinking":"r"}],"reasoning_content":"r"}])");
    // Provider blocks have no place in this wire form, so only the empty content of the record
    // goes out.
    EXPECT_EQ(openai_wire({M::with_provider_blocks({Json::object()})}, false),
              R"([{"role":"assistant","content":""}])");
}

TEST(AnthropicMessages, GathersToolResultsAndConvertsBlocks)
{
    ToolCallRef server = ToolCallRef::make("s1", "web_search", R"({"query":"q"})");
    // This flag alone turns the call into a server_tool_use block; its arguments are parsed like
    // the others.
    server.server_tool = true;
    std::vector<M> convo{
        M::simple("user", "a"),
        assistant_calls({ToolCallRef::make("c1", "t", R"({"x":1})"), ToolCallRef::make("c2", "t", "not json"),
                         ToolCallRef::make("c3", "t", "[1,2]"), server},
                        "text is not sent"),
        tool_result("c1", "r1"),
        M::simple("system", "dropped, does not split"),
        tool_result(std::nullopt, ""),
        tool_result("c3", " "),
        M::simple("user", "b"),
        M::simple("user", "see").with_images({"data:image/png;base64,QUJD", "https://x/y.png",
                                              "data:;base64,AA", "data:image/png;base64,",
                                              "data:image/png,AA", "data:a;base64,b;base64,c"}),
        tool_result("c9", "last"),
    };
    // Consecutive tool results share one user message, and the dropped system message between them
    // does not break the group; the user turn "b" does, so c9 starts a new one. An empty result is
    // sent as "done", but a single space is kept. Arguments that are not JSON become null. Of the
    // six images two remain: a link, a missing media type, empty data and a missing base64 marker
    // are each skipped. The last is split at the first marker, leaving "b;base64,c" as data.
    EXPECT_EQ(anthropic_wire(convo, false),
              R"([{"role":"user","content":"a"},)"
              R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"t","input":{"x":1}},)"
              R"({"type":"tool_use","id":"c2","name":"t","input":null},{"type":"tool_use","id":"c3","name":"t","input":[1,2]},)"
              R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"q"}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"r1"},)"
              R"({"type":"tool_result","tool_use_id":"","content":"done"},{"type":"tool_result","tool_use_id":"c3","content":" "}]},)"
              R"({"role":"user","content":"b"},)"
              R"({"role":"user","content":[{"type":"text","text":"see"},)"
              R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}},)"
              R"({"type":"image","source":{"type":"base64","media_type":"a","data":"b;base64,c"}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c9","content":"last"}]}])");
    EXPECT_EQ(anthropic_wire({M::simple("user", " ").with_images({"https://x"})}, false),
              R"([{"role":"user","content":[]}])");
}

TEST(AnthropicMessages, ThinkingPassBack)
{
    M reasoned = M::simple("assistant", "answer").with_reasoning(" why ");
    M signed_reasoning = M::simple("assistant", "").with_reasoning("r").with_reasoning_signature("sig");
    M plain = M::simple("assistant", "plain");
    M spaces = M::simple("assistant", "x");
    // Written straight to the field because with_reasoning would drop it. This shows that the wire
    // writer checks for blank reasoning on its own.
    spaces.reasoning = "   ";
    // thinking on, switch off: only real reasoning is passed back.
    EXPECT_EQ(anthropic_wire({reasoned, plain, spaces, signed_reasoning}, true, false),
              R"([{"role":"assistant","content":[{"type":"thinking","thinking":" why "},{"type":"text","text":"answer"}]},)"
              R"({"role":"assistant","content":"plain"},{"role":"assistant","content":"x"},)"
              R"({"role":"assistant","content":[{"type":"thinking","thinking":"r","signature":"sig"}]}])");
    // Switch on: every assistant message gets a thinking block.
    EXPECT_EQ(anthropic_wire({plain, M::simple("user", "u"), M::with_provider_blocks({Json::parse(R"({"type":"x"})")})},
                        false, true),
              R"([{"role":"assistant","content":[{"type":"thinking","thinking":""},{"type":"text","text":"plain"}]},)"
              R"({"role":"user","content":"u"},)"
              R"({"role":"assistant","content":[{"type":"thinking","thinking":""},{"type":"x"}]}])");
    // Thinking off and switch off: reasoning is not sent.
    EXPECT_EQ(anthropic_wire({reasoned}, false, false), R"([{"role":"assistant","content":"answer"}])");
}

TEST(AnthropicCache, MarksAndDecision)
{
    // A cache mark can only sit on a block, so the plain string "hello" is first turned into a
    // text block. Only the last message changes; "x" stays a string.
    Json a = Json::parse(R"([{"role":"user","content":"x"},{"role":"user","content":"hello"}])");
    anthropic::mark_last_block_cacheable(a);
    EXPECT_EQ(to_compact_json(a),
              R"([{"role":"user","content":"x"},{"role":"user","content":[{"type":"text","text":"hello","cache_control":{"type":"ephemeral"}}]}])");
    // Blank text is not worth a block: the message keeps its string form and gets no mark.
    Json blank = Json::parse(R"([{"role":"user","content":"  "}])");
    anthropic::mark_last_block_cacheable(blank);
    EXPECT_EQ(to_compact_json(blank), R"([{"role":"user","content":"  "}])");
    // In a message that already has blocks only the last one is marked, and a cache_control
    // already there is overwritten.
    Json arr = Json::parse(R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b","cache_control":1}]}])");
    anthropic::mark_last_block_cacheable(arr);
    EXPECT_EQ(to_compact_json(arr),
              R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}])");
    // A conversation without messages is accepted and stays empty, so callers need no check of
    // their own.
    Json empty = Json::array();
    anthropic::mark_last_block_cacheable(empty);
    EXPECT_EQ(to_compact_json(empty), "[]");
    EXPECT_EQ(to_compact_json(anthropic::system_with_cache_control("S")),
              R"([{"type":"text","text":"S","cache_control":{"type":"ephemeral"}}])");

    LlmConfig c;
    // The spaces and capitals are deliberate input: the provider must still be recognised after
    // the endpoint is resolved.
    c.provider = "  ANTHROPIC ";
    c.model = "claude-sonnet-4";
    c.prompt_caching = true;
    auto chars = [](size_t n) { return std::string(n, 'a'); };
    // The lower limit is inclusive: 4095 characters are too few and 4096 are enough.
    EXPECT_FALSE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(4095)));
    EXPECT_TRUE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(4096)));
    EXPECT_FALSE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(8192)));
    std::string two_byte;
    // 4096 letters of two bytes each make 8192 bytes, yet the result matches 4096 plain letters,
    // not 8192. The prompt is measured in characters.
    for (int i = 0; i < 4096; ++i)
        two_byte += "\xd8\xb3";
    EXPECT_TRUE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), two_byte));
    c.model = "Claude-OPUS-4";
    EXPECT_TRUE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(4096)));
    EXPECT_TRUE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(8192)));
    EXPECT_FALSE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(32768)));
    // From here the length and model stay fixed and one other condition at a time refuses the
    // marks: first the setting, then the provider.
    c.prompt_caching = false;
    EXPECT_FALSE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(5000)));
    // Turned on again before the provider changes, so that the last refusal can come only from the
    // provider.
    c.prompt_caching = true;
    c.provider = "deepseek";
    EXPECT_FALSE(anthropic::should_apply_anthropic_cache_control(resolve_endpoint(c), chars(5000)));
}

TEST(AnthropicPassBack, RejectionTestAndPerProviderSwitch)
{
    // The test needs status 400, the word "thinking" and one of two signs: "must be passed back"
    // or a content[].thinking path. Letter case matters, so a capital T is not recognised, and the
    // same words under status 422 do not count.
    EXPECT_TRUE(anthropic::is_thinking_passback_rejection(400, "thinking blocks must be passed back"));
    EXPECT_TRUE(anthropic::is_thinking_passback_rejection(400, "messages.1.content[].thinking missing"));
    EXPECT_FALSE(anthropic::is_thinking_passback_rejection(400, "Thinking must be passed back"));
    EXPECT_FALSE(anthropic::is_thinking_passback_rejection(422, "thinking must be passed back"));
    EXPECT_FALSE(anthropic::is_thinking_passback_rejection(400, "thinking is wrong"));

    LlmConfig a;
    a.provider = "deepseek";
    a.model = "deepseek-reasoner";
    // A base of this run's own: the switches it turns on are no other test's,
    // nor an earlier run's in the same process.
    static int runs = 0;
    a.base_url = "https://pass-back-switch-" + std::to_string(++runs) + ".deepseek.invalid";
    // The copies are made after the base URL is set, so b differs from a only in its model and c
    // only in how the provider is spelled.
    LlmConfig b = a;
    b.model = "deepseek-chat";
    LlmConfig c = a;
    c.provider = " DeepSeek ";
    // This has to be read before the switch is set, to show that it starts off for a new endpoint.
    EXPECT_FALSE(anthropic::thinking_passback_block_style(resolve_endpoint(a)));
    anthropic::set_thinking_passback_block_style(resolve_endpoint(a));
    // Each call resolves a new endpoint object, so the setting is not held in the object passed to
    // the setter. It is remembered elsewhere in the process and found again through the endpoint's
    // values.
    EXPECT_TRUE(anthropic::thinking_passback_block_style(resolve_endpoint(a)));
    EXPECT_TRUE(anthropic::thinking_passback_block_style(resolve_endpoint(c)));  // same provider, normalised
    EXPECT_FALSE(anthropic::thinking_passback_block_style(resolve_endpoint(b)));  // other model
}
