// Whole chat turns against the scripted provider in both wire formats
// (OpenAI-compatible and Anthropic): the model calls read_file, write_file
// or run_bash, the tool runs for real through the turn's tool object, the
// result goes back in the next request, and the final answer quotes it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "exec_fixture_test.hpp"
#include "services/turn_services.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {
namespace {

using test::Received;
using test::Reply;
using test::ScriptedServer;

// The step of the scripted model: a tool call, made from the request.
struct ModelCall {
    std::string name;
    Json args;
};
using ModelStep = std::function<ModelCall(const Json& request)>;

std::string kind_of(const std::string& body)
{
    if (body.find("You are watching an AI agent helping a user") != std::string::npos)
        return "goal";
    if (body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
        return "controller";
    return "step";
}

// ---- OpenAI-compatible answers ----

Reply openai_text(const std::string& text, bool stream)
{
    if (!stream)
        return Reply::json(200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
                                    .dump());
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump()});
}

Reply openai_call(const ModelCall& call)
{
    Json tc = {{"index", 0},
               {"id", "call_1"},
               {"type", "function"},
               {"function", {{"name", call.name}, {"arguments", call.args.dump()}}}};
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump(),
                              Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}
                                  .dump()});
}

std::string openai_last_result(const Json& request)
{
    std::string out;
    for (const auto& m : request.at("messages"))
        if (m.value("role", "") == "tool")
            out = m.at("content").get<std::string>();
    return out;
}

// ---- Anthropic answers ----

Json message_start()
{
    return {{"type", "message_start"},
            {"message",
             {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()}, {"model", "x"},
              {"usage", {{"input_tokens", 50}, {"output_tokens", 1}}}}}};
}

Reply anthropic_text(const std::string& text, bool stream)
{
    if (!stream)
        return Reply::json(200, Json{{"id", "msg_1"},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"content", {{{"type", "text"}, {"text", text}}}},
                                     {"model", "x"},
                                     {"stop_reason", "end_turn"},
                                     {"usage", {{"input_tokens", 5}, {"output_tokens", 5}}}}
                                    .dump());
    return Reply::anthropic_sse({
        message_start().dump(),
        Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}.dump(),
        Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}.dump(),
        Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
        Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 5}}}}
            .dump(),
        Json{{"type", "message_stop"}}.dump(),
    });
}

Reply anthropic_call(const ModelCall& call)
{
    std::string args = call.args.dump();
    return Reply::anthropic_sse({
        message_start().dump(),
        Json{{"type", "content_block_start"},
             {"index", 0},
             {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", call.name}, {"input", Json::object()}}}}
            .dump(),
        Json{{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "input_json_delta"}, {"partial_json", args.substr(0, args.size() / 2)}}}}
            .dump(),
        Json{{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "input_json_delta"}, {"partial_json", args.substr(args.size() / 2)}}}}
            .dump(),
        Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
        Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 5}}}}
            .dump(),
        Json{{"type", "message_stop"}}.dump(),
    });
}

std::string anthropic_last_result(const Json& request)
{
    std::string out;
    for (const auto& m : request.at("messages"))
        if (m.value("role", "") == "user" && m.at("content").is_array())
            for (const auto& block : m.at("content"))
                if (block.value("type", "") == "tool_result")
                    out = block.at("content").is_string() ? block.at("content").get<std::string>()
                                                          : block.at("content").dump();
    return out;
}

// ---- the turn ----

struct WholeTurn : ExecFixture {
    explicit WholeTurn(std::string wire) : wire(std::move(wire))
    {
        server.on_request([this](const Received& r) { return answer(r); });
    }

    Reply answer(const Received& r)
    {
        Json body = Json::parse(r.body);
        bool anthropic = wire == "anthropic";
        bool stream = body.value("stream", false);
        std::string kind = kind_of(r.body);
        if (kind == "goal")
            return anthropic ? anthropic_text("Help the user.", stream) : openai_text("Help the user.", stream);
        if (kind == "controller")
            return anthropic ? anthropic_text("CONTINUE", stream) : openai_text("CONTINUE", stream);
        std::lock_guard lock(mu);
        step_requests.push_back(body);
        if (steps.empty())
            return Reply::json(500, R"({"error":{"message":"no scripted step"}})");
        ModelCall call = steps.front()(body);
        steps.pop_front();
        return anthropic ? anthropic_call(call) : openai_call(call);
    }

    // Step one calls the tool; step two answers with what came back.
    void script(ModelCall tool)
    {
        steps.push_back([tool](const Json&) { return tool; });
        steps.push_back([this](const Json& request) {
            std::string result = wire == "anthropic" ? anthropic_last_result(request) : openai_last_result(request);
            return ModelCall{"final_answer", {{"answer", "The tool said: " + result}}};
        });
    }

    RunResult run(const std::string& task)
    {
        AgentRunContext ctx;
        ctx.services = services::make_turn_services(state);
        ctx.session_id = "s1";
        ctx.message_id = "m1";
        ctx.agent_name = "build";
        ctx.config.model = "test-model";
        ctx.config.endpoint = llm::resolve_endpoint(llm::LlmConfig{.provider = wire,
                                                                   .model = "test-model",
                                                                   .api_key = "sk-test",
                                                                   .base_url = server.url(wire == "anthropic" ? "" : "/v1")});
        ctx.config.working_dir = work.string();
        ctx.config.max_steps = 6;
        ctx.tools = make_turn_tools(
            tools::Tools::make(tools::ToolContext{work, std::nullopt}, services::make_turn_services(state), "s1", "m1"),
            {questions, ctx.auto_persona});
        AgentRun turn(std::move(ctx), {});
        boost::asio::io_context io;
        auto f = boost::asio::co_spawn(io, turn.run(task, {}), boost::asio::use_future);
        io.run();
        return f.get();
    }

    std::string wire;
    ScriptedServer server;
    std::mutex mu;
    std::deque<ModelStep> steps;
    std::vector<Json> step_requests;
};

class ExecTurn : public ::testing::TestWithParam<std::string> {};

TEST_P(ExecTurn, ReadFileResultReachesTheAnswer)
{
    WholeTurn t(GetParam());
    test::write_text(t.work / "notes.txt", "The launch code is 7-4-1.\n");
    t.script({"read_file", {{"path", "notes.txt"}}});
    auto r = t.run("What is in notes.txt?");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->starts_with("The tool said: ")) << *r;
    EXPECT_NE(r->find("The launch code is 7-4-1."), std::string::npos) << *r;
    ASSERT_EQ(t.step_requests.size(), 2u);
    EXPECT_NE(t.step_requests[1].dump().find("The launch code is 7-4-1."), std::string::npos);
}

TEST_P(ExecTurn, WriteFileLandsOnDisk)
{
    WholeTurn t(GetParam());
    t.script({"write_file", {{"path", "hello.json"}, {"content", "{\"greeting\": \"hi\"}\n"}}});
    auto r = t.run("Write hello.json.");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The tool said: Written 19 bytes to hello.json");
    EXPECT_EQ(test::read_text(t.work / "hello.json"), "{\"greeting\": \"hi\"}\n");
}

TEST_P(ExecTurn, ShellCommandRunsInTheWorkspace)
{
    WholeTurn t(GetParam());
    t.script({"run_bash", {{"command", "echo made > made.txt && cat made.txt && echo finished"}}});
    auto r = t.run("Make a file.");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The tool said: made\nfinished\n");
    EXPECT_EQ(test::read_text(t.work / "made.txt"), "made\n");
}

TEST_P(ExecTurn, ModelCommitsThroughGitAndReadsTheLog)
{
    WholeTurn t(GetParam());
    test::write_text(t.work / "plan.md", "step one\n");
    t.steps.push_back([](const Json&) { return ModelCall{"git", {{"operation", "init"}}}; });
    t.steps.push_back(
        [](const Json&) { return ModelCall{"git", {{"operation", "commit"}, {"message", "Add the plan"}}}; });
    t.steps.push_back([](const Json&) { return ModelCall{"git", {{"operation", "log"}}}; });
    t.steps.push_back([&t](const Json& request) {
        std::string log = t.wire == "anthropic" ? anthropic_last_result(request) : openai_last_result(request);
        return ModelCall{"final_answer", {{"answer", log}}};
    });
    auto r = t.run("Commit the plan.");
    ASSERT_TRUE(r) << r.error().message;
    Json log = Json::parse(*r);
    ASSERT_EQ(log["commits"].size(), 1u) << *r;
    EXPECT_EQ(log["commits"][0]["subject"], "Add the plan");
    ASSERT_EQ(t.step_requests.size(), 4u);
    EXPECT_NE(t.step_requests[2].dump().find("committed 1 file(s) on 'main' as "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wire, ExecTurn, ::testing::Values("openai", "anthropic"));

}  // namespace
}  // namespace pelunox::agent::testing
