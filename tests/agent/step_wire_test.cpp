// The history of a request as each wire format carries it, byte for byte:
// images, tool calls with their results (one missing), reasoning and
// provider-native blocks.

#include <gtest/gtest.h>

#include "step_fixture.hpp"

namespace pelunox::agent::testing {
namespace {

using test::Reply;
using S = MemoryStep;

// Sends one fixed history through a real generate_step against the fixture's server and compares
// the request body with the exact JSON expected for each provider kind. wire_history supplies the
// steps, and history_on_wire queues the reply, runs the step and cuts the captured messages down
// to the history. Both tests share the same steps, so their expected texts show how the two
// formats differ. The second tool call has no result on purpose: only one result is given for two
// calls.
MemorySteps wire_history()
{
    return {
        S::Task{"Summarise notes.txt", {"data:image/png;base64,iVBORw0KGgo="}},
        S::ToolCalls{1,
                     "Reading it.",
                     {llm::ToolCallRef::make("c1", "read_file", R"({"path":"notes.txt"})"),
                      llm::ToolCallRef::make("c2", "run_bash", R"({"command":"wc -l notes.txt"})")},
                     {"alpha\nbeta"},
                     "Need the file.",
                     {}},
        S::ProviderBlocks{1,
                          {Json::parse(R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"q"}})"),
                           Json::parse(R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]})")}},
        S::Action{2, "Summary: two lines.", "", "", true, "", {}},
        S::UserMessage{"Also count words."},
    };
}

// The request's "messages" without the closing message (it holds the clock).
std::string history_on_wire(PeerFixture& f, const std::string& kind, Reply reply)
{
    // The reply must be waiting before the step starts, since generate_step sends its request and
    // reads the answer in one go.
    f.server.push(std::move(reply));
    auto run = f.make_run(f.config_for(kind), wire_history());
    auto r = run_coro(run->generate_step(1, false, false));
    EXPECT_TRUE(r.has_value());
    Json messages = Json::parse(f.server.requests().back().body).at("messages");
    // Makes sure the last message is the one with the clock before it is removed; otherwise a
    // piece of history could vanish unnoticed.
    EXPECT_TRUE(messages.back().dump().find("CURRENT DATE AND TIME") != std::string::npos);
    messages.erase(messages.size() - 1);
    // The OpenAI format carries the system prompt as the first message. Anthropic's has no such
    // message, so nothing is removed there.
    if (!messages.empty() && messages[0].value("role", "") == "system")
        messages.erase(0);
    // Key order is part of the comparison: the text is parsed and written again with its members
    // in the order they were sent.
    return messages.dump();
}

TEST(StepWire, OpenAiHistory)
{
    PeerFixture f;
    // The image stays a single data URL and tool arguments stay JSON text inside a string. Each
    // result is a message of its own, and c2, which has none, gets the "interrupted" error text so
    // that no call goes unanswered. Reasoning travels as reasoning_content, and the provider
    // blocks leave only an assistant message with empty content.
    EXPECT_EQ(history_on_wire(f, "openai", Reply::openai_sse({R"({"choices":[{"index":0,"delta":{"content":"ok"}}]})"})),
              R"([{"role":"user","content":[{"type":"text","text":"New task:\nSummarise notes.txt"},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]},)"
              R"({"role":"assistant","content":null,"tool_calls":[)"
              R"({"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"notes.txt\"}"}},)"
              R"({"id":"c2","type":"function","function":{"name":"run_bash","arguments":"{\"command\":\"wc -l notes.txt\"}"}}],)"
              R"("reasoning_content":"Need the file."},)"
              R"({"role":"tool","tool_call_id":"c1","content":"alpha\nbeta"},)"
              R"({"role":"tool","tool_call_id":"c2","content":"Error: interrupted — this tool call did not finish, so it has no result."},)"
              R"({"role":"assistant","content":""},)"
              R"({"role":"assistant","content":"Summary: two lines."},)"
              R"({"role":"user","content":"Also count words."}])");
}

TEST(StepWire, AnthropicHistory)
{
    PeerFixture f;
    // Here the data URL is split into media type and data, and arguments become JSON objects. Both
    // results share one user message, again with the error text for c2, and the provider blocks
    // are sent as they were stored. The reasoning text does not appear.
    EXPECT_EQ(history_on_wire(f, "anthropic", Reply::anthropic_sse({
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"x","usage":{"input_tokens":7,"output_tokens":1}}})",
        R"({"type":"message_stop"})"})),
              R"([{"role":"user","content":[{"type":"text","text":"New task:\nSummarise notes.txt"},)"
              R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}]},)"
              R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read_file","input":{"path":"notes.txt"}},)"
              R"({"type":"tool_use","id":"c2","name":"run_bash","input":{"command":"wc -l notes.txt"}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"alpha\nbeta"},)"
              R"({"type":"tool_result","tool_use_id":"c2","content":"Error: interrupted — this tool call did not finish, so it has no result."}]},)"
              R"({"role":"assistant","content":[{"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"q"}},)"
              R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]}]},)"
              R"({"role":"assistant","content":"Summary: two lines."},)"
              R"({"role":"user","content":"Also count words."}])");
    // The system prompt travels as the request's own system text.
    const Json body = f.request_body(0);
    EXPECT_TRUE(body.at("system").dump().find("IDENTITY: You are the AI assistant") != std::string::npos);
}

}  // namespace
}  // namespace pelunox::agent::testing
