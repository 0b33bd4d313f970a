/*
 * Runs whole agent turns with a scripted model behind them. Tests queue step replies and
 * controller verdicts in ProviderScript, whose server picks the answer by the kind of request it
 * receives. TurnFixture points a run context at that server and shares its tools, persistence and
 * goal map with the turn, so tests can inspect them after the turn has ended. Tool calls act on
 * real files under the fixture's work directory, while RecordingPersistence keeps what the turn
 * stores in memory. The queues and the recorded calls are each guarded by a mutex.
 */
#pragma once
// Whole agent turns against the scripted provider server: the provider
// script (goal inference, task controller and step answers told apart by
// their requests), a persistence that records what a turn stores, a small
// set of real tools, and a turn builder.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/run.hpp"
#include "agent/step/step_output.hpp"
#include "app/app_state.hpp"
#include "condense/runner.hpp"
#include "services/turn_services.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {

namespace asio = boost::asio;
using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using namespace std::chrono_literals;

// ---- provider answers (OpenAI-compatible stream) ----

using pelunox::test::content_payload;
using pelunox::test::plain_answer;
using pelunox::test::tool_call_payload;
using pelunox::test::usage_payload;

inline std::string reasoning_payload(const std::string& text)
{
    // The extra pair of braces around the choice makes "choices" an array with one object in it,
    // not an object.
    return Json{{"choices", {{{"index", 0}, {"delta", {{"reasoning_content", text}}}}}}}.dump();
}

struct Call {
    std::string name;
    Json args;
};

// A step answer: optional reasoning and text, then tool calls, then usage.
inline Reply step_reply(const std::string& text, const std::vector<Call>& calls = {}, const std::string& reasoning = "",
                        uint64_t input = 100, uint64_t output = 10)
{
    std::vector<std::string> payloads;
    // Empty reasoning or text sends no delta at all, so step_reply("", calls) is an answer made of
    // tool calls and usage only.
    if (!reasoning.empty())
        payloads.push_back(reasoning_payload(reasoning));
    if (!text.empty())
        payloads.push_back(content_payload(text));
    // The index keeps the calls of one answer apart. The result of the call with index 0 comes
    // back to the provider under the id call_0.
    for (size_t i = 0; i < calls.size(); ++i)
        payloads.push_back(tool_call_payload(i, calls[i].name, calls[i].args.dump()));
    payloads.push_back(usage_payload(input, output));
    return Reply::openai_sse(payloads);
}

// A call whose arguments text is given as it stands (possibly not JSON).
inline Reply raw_call_reply(const std::string& name, const std::string& arguments)
{
    // step_reply dumps a Json value and so can send only well-formed arguments; this one can also
    // send "{not json" or "[1,2]".
    return Reply::openai_sse({tool_call_payload(0, name, arguments), usage_payload(100, 10)});
}

// An error reported inside the stream ("message (code)").
inline Reply stream_error_reply(const std::string& message, const std::string& code)
{
    // The tests use the codes "overloaded" and "rate_limited" for errors that the turn retries,
    // and "invalid_request_error" for one that ends it.
    return Reply::openai_sse({Json{{"error", {{"message", message}, {"code", code}}}}.dump()}, false);
}

// ---- the scripted provider ----

class ProviderScript {
public:
    ProviderScript()
    {
        // The handler keeps a pointer to this object. The mutex member makes the class neither
        // copyable nor movable, so the pointer cannot be left behind by a move.
        server.on_request([this](const Received& r) { return answer(r); });
    }

    // Replies are used up one per step request, and a retry is a request too: two failed attempts
    // and a success for step 1 need three queued replies.
    void step(Reply r)
    {
        std::lock_guard lock(mu_);
        steps_.push_back(std::move(r));
    }
    // The verdict is sent as the controller's raw text, so a test can also script wordings the
    // turn has to interpret.
    void controller(std::string verdict)
    {
        std::lock_guard lock(mu_);
        verdicts_.push_back(std::move(verdict));
    }
    void set_goal(std::string goal)
    {
        std::lock_guard lock(mu_);
        goal_ = std::move(goal);
    }
    // The reply to the goal requests, in place of the goal sentence.
    void goal_reply(Reply r)
    {
        std::lock_guard lock(mu_);
        goal_reply_ = std::move(r);
    }

    // The request bodies of each kind, in arrival order.
    std::vector<Json> step_requests() const { return bodies(Kind::Step); }
    std::vector<Json> controller_requests() const { return bodies(Kind::Controller); }
    std::vector<Json> goal_requests() const { return bodies(Kind::Goal); }

    ScriptedServer server;

private:
    // Goal and controller requests do not use up step replies, so a test need not know how they
    // fall between the steps.
    enum class Kind { Goal, Controller, Step };

    // Requests are told apart by a sentence of their prompt, and anything unmatched counts as a
    // step. If the prompt wording changes, these strings must change with it, or a goal request
    // would take the first scripted step.
    static Kind kind_of(const std::string& body)
    {
        if (body.find("You are watching an AI agent helping a user") != std::string::npos)
            return Kind::Goal;
        if (body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
            return Kind::Controller;
        return Kind::Step;
    }

    // Sorts the server's own log afresh on each call, so it also works when a test has installed
    // another request handler. A body that is not JSON makes the parse throw.
    std::vector<Json> bodies(Kind k) const
    {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (kind_of(r.body) == k)
                out.push_back(Json::parse(r.body));
        return out;
    }

    Reply answer(const Received& r)
    {
        std::lock_guard lock(mu_);
        switch (kind_of(r.body)) {
        // The goal reply is copied, not used up, so repeated goal requests get the same answer.
        case Kind::Goal: return goal_reply_ ? *goal_reply_ : plain_answer(goal_);
        case Kind::Controller: {
            // With no verdict queued the controller lets the turn go on, so only tests that steer
            // or wrap up need to script one.
            std::string v = "CONTINUE";
            if (!verdicts_.empty()) {
                v = verdicts_.front();
                verdicts_.pop_front();
            }
            return Reply::openai_sse({content_payload(v)});
        }
        case Kind::Step:
            break;
        }
        // A step nobody scripted gets an error reply at once, so a turn that takes more steps than
        // planned does not wait for an answer.
        if (steps_.empty())
            return Reply::json(500, R"({"error":{"message":"no scripted step"}})");
        Reply next = std::move(steps_.front());
        steps_.pop_front();
        return next;
    }

    mutable std::mutex mu_;
    std::deque<Reply> steps_;
    std::deque<std::string> verdicts_;
    std::string goal_ = "Finish the user's task.";
    std::optional<Reply> goal_reply_;
};

// ---- persistence that records what the turn stores ----

struct Stored {
    // The kind tells which fields count: Parts fills parts and content, Usage fills usage, and
    // Blocks puts the provider blocks into parts.
    enum Kind { Parts, Usage, Blocks } kind;
    std::vector<Json> parts;
    std::string content;
    models::LlmUsage usage;
};

// None of these coroutines suspends while it holds the lock, so the guard is released on the
// thread that took it.
class RecordingPersistence : public TurnPersistence {
public:
    asio::awaitable<void> persist_parts(const AgentRun&, std::vector<Json> parts, std::string content) override
    {
        std::lock_guard lock(mu);
        calls.push_back({Stored::Parts, std::move(parts), std::move(content), {}});
        co_return;
    }
    asio::awaitable<void> persist_message_usage(const AgentRun&, models::LlmUsage totals) override
    {
        std::lock_guard lock(mu);
        calls.push_back({Stored::Usage, {}, {}, totals});
        co_return;
    }
    asio::awaitable<void> persist_provider_blocks(const AgentRun&, std::vector<Json> blocks) override
    {
        std::lock_guard lock(mu);
        // Blocks share the field with stored parts but carry their own kind, which is why parts()
        // leaves them out.
        calls.push_back({Stored::Blocks, std::move(blocks), {}, {}});
        co_return;
    }
    // Does nothing, so no memory summary shows up in the recorded calls.
    asio::awaitable<void> summarize_memory(AgentRun&) override { co_return; }

    // Every stored part, in order.
    std::vector<Json> parts() const
    {
        std::lock_guard lock(mu);
        std::vector<Json> out;
        for (const auto& c : calls)
            if (c.kind == Stored::Parts)
                out.insert(out.end(), c.parts.begin(), c.parts.end());
        return out;
    }
    std::optional<models::LlmUsage> last_usage() const
    {
        std::lock_guard lock(mu);
        // Each usage record holds totals rather than an increment, so the newest one is the answer
        // and nothing is summed.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->kind == Stored::Usage)
                return it->usage;
        return std::nullopt;
    }

    // Mutable so that the const readers can lock it too.
    mutable std::mutex mu;
    std::vector<Stored> calls;
};

// ---- a few real tools ----

// read_file, write_file (with its diff), run_bash (a real shell with
// process-tree kill on interrupt), ask_user (answered at once) and
// browser (echoes a page). Blocking bodies run on a worker pool.
class TestTools : public TurnTools {
public:
    explicit TestTools(std::filesystem::path root) : root_(std::move(root)) {}

    // The turn installs its own box here when it is constructed, replacing whatever a test had set
    // before.
    void set_diff_box(std::shared_ptr<DiffBox> box) override { diffs_ = std::move(box); }
    std::shared_ptr<DiffBox> diff_box() const { return diffs_; }
    void set_interrupt(CancelToken flag) override { interrupt = flag; }

    // This is a plain function, not a coroutine: file and image work is done during the call
    // itself, and only run_bash waits until the result is awaited.
    asio::awaitable<ToolOutcome> exec_native_tool(ToolCallEnv env, llm::ToolCallRef call) override
    {
        // Counted before the arguments are checked, so a call with bad arguments counts as
        // executed, while a call the turn refuses itself does not.
        executed.fetch_add(1);
        // Parsing without exceptions gives a discarded value for broken text. That fails the
        // object test below, as does valid JSON such as [1,2].
        Json args = Json::parse(call.arguments, nullptr, false);
        if (!args.is_object())
            return ready({"Error: arguments are not a JSON object", std::nullopt});
        // A missing or non-string argument reads as an empty string.
        auto str = [&](const char* k) {
            return args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : std::string();
        };
        if (call.name == "run_bash")
            return bash(str("command"), root_, env.interrupt);
        if (call.name == "read_file") {
            std::ifstream in(root_ / str("path"));
            if (!in)
                return ready({"File not found: " + str("path"), std::nullopt});
            std::string text((std::istreambuf_iterator<char>(in)), {});
            return ready({text, std::nullopt});
        }
        if (call.name == "write_file") {
            // The temporary stream is closed at the end of this statement, so the content is
            // written out before the result is returned.
            std::ofstream(root_ / str("path")) << str("content");
            // The fixed id "w" does not reach the stored part: the turn gives ids of its own, such
            // as diff-4 and diff-4-1 for two writes in step 4.
            if (env.diffs)
                env.diffs->push(Json{{"type", "file_diff"}, {"id", "w"}, {"path", str("path")}});
            return ready({"Wrote " + str("path"), std::nullopt});
        }
        if (call.name == "ask_user") {
            Json part = {{"type", "question"}, {"id", "q-1"}, {"kind", "ask"}, {"question", str("question")}};
            return ready({"User has answered your question \"" + str("question") + "\" with: yes", part});
        }
        if (call.name == "browser") {
            // The screenshot is not part of the outcome; it waits here until take_pending_images
            // collects it.
            images_.push_back(PendingImage{"browser_screenshot", "data:image/png;base64,AAAA"});
            return ready({"Page: example", std::nullopt});
        }
        return ready({"Error: unknown tool " + call.name, std::nullopt});
    }

    static asio::awaitable<ToolOutcome> ready(ToolOutcome outcome) { co_return outcome; }

    // A real shell command with process-tree kill when the turn's flag is
    // set. The shell blocks: it runs on the worker pool.
    static asio::awaitable<ToolOutcome> bash(std::string command, std::filesystem::path root, CancelToken flag)
    {
        auto home = co_await asio::this_coro::executor;
        co_await asio::post(pool(), asio::use_awaitable);
        condense::RunBashOptions opts;
        // The flag is captured by value, so the check does not depend on the call environment
        // still existing.
        opts.cancelled = [flag] { return flag.cancelled(); };
        auto r = condense::run_bash_command(command, true, root, 120, opts);
        co_await asio::post(home, asio::use_awaitable);
        co_return ToolOutcome{r ? condense::format_output(*r) : "Error: " + r.error().message(), std::nullopt};
    }

    // The exchange empties the list, so each screenshot is handed over once.
    std::vector<PendingImage> take_pending_images() override { return std::exchange(images_, {}); }

    static asio::thread_pool& pool()
    {
        // One pool of two threads for the whole test process, built on first use and shared by all
        // instances.
        static asio::thread_pool p(2);
        return p;
    }

    std::atomic<int> executed{0};
    CancelToken interrupt;

private:
    std::filesystem::path root_;
    std::shared_ptr<DiffBox> diffs_;
    std::vector<PendingImage> images_;
};

// ---- a turn ----

struct TurnFixture {
    TurnFixture()
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "work");
        tools = std::make_shared<TestTools>(dir.path() / "work");
        persistence = std::make_shared<RecordingPersistence>();
        goals = std::make_shared<Locked<std::map<std::string, std::string>>>();
    }

    // Contexts from one fixture share tools, persistence, goals and the session id, so a second
    // turn adds to the records of the first.
    AgentRunContext context(uint64_t max_steps = 20)
    {
        AgentRunContext c;
        c.services = services::make_turn_services(state);
        c.session_id = "s1";
        c.message_id = "m1";
        c.config.model = "test-model";
        c.config.endpoint = llm::resolve_endpoint(llm::LlmConfig{
            .provider = "openai", .model = "test-model", .api_key = "sk-test", .base_url = provider.server.url("/v1")});
        c.config.max_steps = max_steps;
        c.tools = tools;
        c.agent_name = "build";
        c.goal_map = goals;
        c.persistence = persistence;
        // The clock must be set on the fixture before this call; left null, the context keeps its
        // own default.
        if (clock)
            c.clock = clock;
        return c;
    }

    // Runs the turn on its own event loop until it returns.
    RunResult run(AgentRun& turn, std::string task = "Do the task.")
    {
        // The calling thread is busy until the turn ends. A test that has to act in the middle of
        // a turn starts it on a separate loop thread instead.
        asio::io_context io;
        auto f = asio::co_spawn(io, turn.run(std::move(task), {}), asio::use_future);
        io.run();
        // Taken only after the loop has run, since waiting earlier on this thread would block for
        // ever. An exception from the turn is rethrown here.
        return f.get();
    }

    // Declared first and therefore destroyed last: the directory outlives the fixture's other
    // members.
    pelunox::test::TempDir dir;
    ProviderScript provider;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<TestTools> tools;
    std::shared_ptr<RecordingPersistence> persistence;
    std::shared_ptr<Locked<std::map<std::string, std::string>>> goals;
    std::shared_ptr<Clock> clock;
};

// The messages of a step request.
inline const Json& messages_of(const Json& request)
{
    return request.at("messages");
}

// The tool messages of a request, in order.
inline std::vector<Json> tool_messages(const Json& request)
{
    std::vector<Json> out;
    for (const auto& m : messages_of(request))
        if (m.value("role", "") == "tool")
            out.push_back(m);
    return out;
}

// Whether some message of the request contains the text.
inline bool request_mentions(const Json& request, const std::string& text)
{
    // Searches the serialized messages, so a text with quotes or line breaks matches only in its
    // escaped form.
    return messages_of(request).dump().find(text) != std::string::npos;
}

}  // namespace pelunox::agent::testing
