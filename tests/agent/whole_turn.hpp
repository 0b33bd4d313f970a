/*
 * Runs a complete agent turn in-process while a local server plays the model. Each HTTP request
 * goes to WholeTurn::answer, which sorts it with kind_of: goal and controller prompts get fixed
 * texts, and any other request takes the next entry of the steps queue and is sent back as a tool
 * call in the chosen wire format. Tests first fill the queue, usually with script, and then call
 * run, which builds the context and tools, drives the turn on its own event loop and returns its
 * result. The queue and the recorded requests are shared between answer and the test, and answer
 * touches them under mu.
 */
#pragma once
// A whole chat turn against the scripted provider in either wire format
// (OpenAI-compatible or Anthropic): the scripted model answers the goal and
// controller prompts itself and each step from a queue of tool calls; the
// turn runs its tools for real in a temporary workspace.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "exec_fixture_test.hpp"
#include "guard/guard.hpp"
#include "services/turn_services.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {


using test::Received;
using test::Reply;
using test::ScriptedServer;

// The step of the scripted model: a tool call, made from the request.
struct ModelCall {
    // The name and arguments are format-neutral; openai_call and anthropic_call wrap them for the
    // wire.
    std::string name;
    Json args;
};
using ModelStep = std::function<ModelCall(const Json& request)>;

// Searches the raw request body, which works because neither sentence holds a character that JSON
// escapes. The sentences must match the prompts word for word: a reworded prompt would count as a
// step and use up a queue entry. Equally, a step whose messages quote one of them would be taken
// for that prompt.
inline std::string kind_of(const std::string& body)
{
    if (body.find("You are watching an AI agent helping a user") != std::string::npos)
        return "goal";
    if (body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
        return "controller";
    return "step";
}

// ---- OpenAI-compatible answers ----

inline Reply openai_text(const std::string& text, bool stream)
{
    if (!stream)
        return Reply::json(200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
                                    .dump());
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump()});
}

inline Reply openai_call(const ModelCall& call)
{
    // The arguments travel as a string holding JSON, not as a nested object, hence the dump().
    Json tc = {{"index", 0},
               {"id", "call_1"},
               {"type", "function"},
               {"function", {{"name", call.name}, {"arguments", call.args.dump()}}}};
    // The call comes in one piece; the token usage follows in a last chunk whose choices are
    // empty, so a reader must not assume that a first choice exists.
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump(),
                              Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}
                                  .dump()});
}

inline std::string openai_last_result(const Json& request)
{
    // Each request carries the whole history, so later tool messages overwrite earlier ones and
    // the newest result remains. With no tool message the result is empty.
    std::string out;
    for (const auto& m : request.at("messages"))
        if (m.value("role", "") == "tool")
            out = m.at("content").get<std::string>();
    return out;
}

// ---- Anthropic answers ----

inline Json message_start()
{
    return {{"type", "message_start"},
            {"message",
             {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()}, {"model", "x"},
              {"usage", {{"input_tokens", 50}, {"output_tokens", 1}}}}}};
}

inline Reply anthropic_text(const std::string& text, bool stream)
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
    // The event order is part of the format: the block is opened before its delta and closed
    // before message_delta brings the stop reason.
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

inline Reply anthropic_call(const ModelCall& call)
{
    // The argument text is cut in half so that the reader has to join the fragments before
    // parsing. {"query":"quokka"} has 18 bytes and arrives as {"query": and then "quokka"},
    // neither of which is valid JSON alone.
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

// In this format tool results are blocks inside user messages. Messages with plain string content
// are skipped, the last result wins, and content that is itself a list of blocks is returned as
// its JSON text.
inline std::string anthropic_last_result(const Json& request)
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
        // The handler keeps a pointer to this object, so it must stay where it was built; the
        // mutex member already rules out copying and moving.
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
        // Goal and controller prompts have returned by now, so they neither use up steps nor show
        // in step_requests. The request is recorded before the queue is checked, so one that finds
        // no step left is still visible to the test.
        std::lock_guard lock(mu);
        step_requests.push_back(body);
        if (steps.empty())
            return Reply::json(500, R"({"error":{"message":"no scripted step"}})");
        // The step runs while mu is held and must not lock it again. It is popped only afterwards,
        // because popping destroys the function being called.
        ModelCall call = steps.front()(body);
        steps.pop_front();
        return anthropic ? anthropic_call(call) : openai_call(call);
    }

    // Step one calls the tool; step two answers with what came back.
    void script(ModelCall tool)
    {
        // Appends to the queue without taking mu, so call it before run.
        steps.push_back([tool](const Json&) { return tool; });
        steps.push_back([this](const Json& request) {
            std::string result = wire == "anthropic" ? anthropic_last_result(request) : openai_last_result(request);
            return ModelCall{"final_answer", {{"answer", "The tool said: " + result}}};
        });
    }

    // What differs between the turns of one test.
    struct TurnOptions {
        std::string session = "s1";
        std::shared_ptr<const guard::Guard> guard;
        guard::Policy policy = guard::Policy::Allow;
        std::optional<CancelToken> interrupt;
        int max_steps = 6;
        // The computer tool is offered.
        bool computer_use = false;
        // Called when the turn itself has ended, before work it abandoned
        // (still holding the event loop) is done.
        std::function<void()> finished;
    };

    // An overload keeps TurnOptions{} inside a function body, where its default member
    // initialisers can be used; some compilers reject it as a default argument in the enclosing
    // class.
    RunResult run(const std::string& task) { return run(task, TurnOptions{}); }

    RunResult run(const std::string& task, const TurnOptions& options)
    {
        AgentRunContext ctx;
        ctx.services = services::make_turn_services(state);
        ctx.session_id = options.session;
        ctx.message_id = "m1";
        ctx.agent_name = "build";
        ctx.config.model = "test-model";
        // The base URL is the bare server root for "anthropic" and ends in /v1 for any other wire.
        ctx.config.endpoint = llm::resolve_endpoint(llm::LlmConfig{.provider = wire,
                                                                   .model = "test-model",
                                                                   .api_key = "sk-test",
                                                                   .base_url = server.url(wire == "anthropic" ? "" : "/v1")});
        ctx.config.working_dir = work.string();
        ctx.config.max_steps = options.max_steps;
        ctx.config.computer_use = options.computer_use;
        if (options.interrupt)
            ctx.interrupt = *options.interrupt;
        tools::Tools base = tools::Tools::make(tools::ToolContext{work, std::nullopt}, services::make_turn_services(state),
                                               options.session, "m1");
        // Guard and policy have to be set before base is moved into make_turn_tools.
        if (options.guard)
            base = std::move(base).with_guard(options.guard);
        base.guard_policy = options.policy;
        // Uses ctx.auto_persona, so it must come before ctx is moved into the turn.
        ctx.tools = make_turn_tools(std::move(base), {questions, ctx.auto_persona});
        AgentRun turn(std::move(ctx), {});
        boost::asio::io_context io;
        // The coroutine reads its captures through this lambda object, so the lambda needs a name
        // that outlives io.run(); a temporary would leave them dangling.
        auto body = [&turn, &task, &options]() -> boost::asio::awaitable<RunResult> {
            RunResult r = co_await turn.run(task, {});
            if (options.finished)
                options.finished();
            co_return r;
        };
        auto f = boost::asio::co_spawn(io, body(), boost::asio::use_future);
        // Runs the turn on the calling thread until no work is left, including work the turn
        // abandoned. Only then is get() called: it returns at once, or rethrows what escaped the
        // coroutine.
        io.run();
        return f.get();
    }

    std::string wire;
    ScriptedServer server;
    std::mutex mu;
    std::deque<ModelStep> steps;
    std::vector<Json> step_requests;
};

}  // namespace pelunox::agent::testing
