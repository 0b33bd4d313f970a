// Turns whose model calls tools of MCP servers, natively and from code: the
// servers are configured as TOML files in the data folder and connected by
// the turn's first step; the tools are offered under their MCP names; calls
// reach a real scripted stdio server (which records what it receives) with
// the arguments the model wrote; failures are observed as failures; and an
// interrupt ends a call that the server never answers.

#include <signal.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/code/code_args.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_turn_tools.hpp"
#include "code_fixture_test.hpp"
#include "interrupt_support_test.hpp"
#include "mcp/harness.hpp"
#include "mcp/manager.hpp"

namespace pelunox::agent::testing {
namespace {

const std::string kScriptedServer = std::string(MCP_PEERS_DIR) + "/scripted_stdio.py";

Json text_result(const std::string& text, bool is_error = false)
{
    Json r = {{"content", Json::array({{{"type", "text"}, {"text", text}}})}};
    if (is_error)
        r["isError"] = true;
    return {{"result", r}};
}

// The script of a server offering one tool; every call gets `answer`, or
// none at all when there is no answer.
Json one_tool(const std::string& tool, const std::string& description, const Json& schema,
              const std::optional<Json>& answer)
{
    Json listed = {{"name", tool}, {"description", description}, {"inputSchema", schema}};
    Json methods = {{"tools/list", Json::array({{{"result", {{"tools", Json::array({listed})}}}}})}};
    Json script = Json::object();
    if (answer)
        methods["tools/call"] = Json::array({*answer});
    else
        script["silent"] = Json::array({"tools/call"});
    script["methods"] = methods;
    return script;
}

struct McpTurn : CodeTurnFixture {
    McpTurn()
    {
        const Json object = {{"type", "object"}};
        const Json search = {{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}};
        configure("docs", one_tool("search", "Searches the docs", search, text_result("found: MCP is wired")));
        configure("broken", one_tool("fail", "Fails", object, text_result("boom", true)));
        configure("slow", one_tool("wait", "Never answers", object, std::nullopt));
        // A result whose text merely reads like a failure.
        configure("logs", one_tool("tail", "Tails a log", object, text_result("Error: 2 requests timed out")));
        state->mcp->reload_configs();
    }

    ~McpTurn()
    {
        // The clients go while the loop that serves them still runs.
        for (const auto& name : state->mcp->server_names())
            state->mcp->disconnect(name);
    }

    void configure_http(const std::string& name, const std::string& url)
    {
        auto dir = state->data_dir / "config" / "ai" / "mcp";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / (name + ".toml")) << "type = \"http\"\nurl = " << Json(url).dump() << "\n";
    }

    void configure(const std::string& name, const Json& script)
    {
        auto dir = state->data_dir / "config" / "ai" / "mcp";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / (name + ".toml"))
            << "type = \"stdio\"\ncommand = \"/usr/bin/python3\"\nargs = [" << Json(kScriptedServer).dump() << ", "
            << Json(script.dump()).dump() << ", " << Json(record(name).string()).dump() << "]\n";
    }

    std::filesystem::path record(const std::string& server) const { return dir.path() / (server + ".jsonl"); }

    // What the server received, in order.
    std::vector<Json> received(const std::string& server, const std::string& method) const
    {
        std::vector<Json> out;
        std::ifstream in(record(server));
        for (std::string line; std::getline(in, line);) {
            Json message = Json::parse(line, nullptr, false);
            if (message.is_object() && message.value("method", "") == method)
                out.push_back(message);
        }
        return out;
    }

    // A turn whose native calls run through the real tool object.
    AgentRunContext native_context()
    {
        AgentRunContext c = context();
        auto handle = services::make_turn_services(state);
        auto base = tools::Tools::make(tools::ToolContext{work(), std::nullopt}, handle, "s1", "m1");
        c.tools = make_turn_tools(std::move(base), {nullptr, c.auto_persona});
        return c;
    }

    RunResult run_on_loop(AgentRun& turn, std::string task = "Use the docs.")
    {
        return asio::co_spawn(loop.io, turn.run(std::move(task), {}), asio::use_future).get();
    }

    // The observation of the last action of the turn's memory.
    static std::string last_observation(AgentRun& turn)
    {
        std::string out;
        for (const auto& m : turn.memory->get())
            if (auto a = m.get_if<MemoryStep::Action>())
                out = a->observation;
        return out;
    }

    TurnLoopThread loop;
};

TEST(McpTurn, NativeCallsReachTheServerAndFailuresCountAsFailures)
{
    McpTurn f;
    f.provider.step(step_reply("", {{"mcp_docs_search", {{"query", "wiring"}}}}));
    f.provider.step(step_reply("", {{"mcp_broken_fail", Json::object()}}));
    f.provider.step(step_reply("", {{"mcp_logs_tail", Json::object()}}));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "done"}}}}));
    AgentRun turn(f.native_context(), {});
    auto r = f.run_on_loop(turn);
    ASSERT_TRUE(r) << r.error().message;

    // The first step connected the servers and offered their tools.
    auto steps = f.provider.step_requests();
    ASSERT_GE(steps.size(), 3u);
    bool offered = false;
    for (const auto& tool : steps[0].at("tools"))
        if (tool.at("function").at("name") == "mcp_docs_search") {
            offered = true;
            EXPECT_EQ(tool.at("function").at("description"), "[MCP docs] Searches the docs");
        }
    EXPECT_TRUE(offered);

    auto calls = f.received("docs", "tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"]["name"], "search");
    EXPECT_EQ(calls[0]["params"]["arguments"], (Json{{"query", "wiring"}}));
    EXPECT_TRUE(request_mentions(steps[1], "found: MCP is wired"));
    EXPECT_TRUE(request_mentions(steps[2], "MCP tool 'mcp_broken_fail' failed: boom"));

    auto parts = f.parts_of("tool");
    std::map<std::string, std::string> states;
    for (const auto& p : parts)
        states[p.value("name", "")] = p.value("state", "");
    EXPECT_EQ(states["mcp_docs_search"], "complete");
    EXPECT_EQ(states["mcp_broken_fail"], "error");
    // Only the server's flag or a failed call makes a failure, not the text.
    EXPECT_EQ(states["mcp_logs_tail"], "complete");
}

// A server whose one tool brings a 2 MB description and a schema of
// hundreds of parameters does not flood every turn's request: the model is
// offered the tool cut to the caps, says so in its description, and can
// still call it.
TEST(McpTurn, ATurnStartedWhileServersConnectWaitsABoundAndNamesTheLateOnes)
{
    McpTurn f;
    // A server that never finishes its handshake, connected after the
    // others (the pass goes in name order).
    Json never = one_tool("x", "Never ready", {{"type", "object"}}, std::nullopt);
    never["silent"] = Json::array({"initialize"});
    f.configure("zz_stuck", never);
    f.state->mcp->reload_configs();
    // Longer than the turn waits; the pass ends with it before the test does.
    f.state->mcp->set_connect_limit(mcp::McpManager::kFirstPassWait + 2s);
    // The pass starts as the manager's start starts it, just before the turn.
    auto pass = f.state->mcp->claim_first_pass();
    ASSERT_TRUE(pass);
    asio::co_spawn(f.loop.io, f.state->mcp->connect_pass(std::move(*pass)), asio::detached);
    EXPECT_EQ(f.state->mcp->server_status("zz_stuck").display(), "connecting\u2026");

    f.provider.step(step_reply("", {{"final_answer", {{"answer", "done"}}}}));
    AgentRun turn(f.native_context(), {});
    const auto started = std::chrono::steady_clock::now();
    auto r = f.run_on_loop(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, mcp::McpManager::kFirstPassWait + 1500ms);

    auto steps = f.provider.step_requests();
    ASSERT_EQ(steps.size(), 1u);
    std::set<std::string> offered;
    for (const auto& tool : steps[0].at("tools"))
        offered.insert(tool.at("function").at("name").get<std::string>());
    // Waited for: the servers before the stuck one are there.
    EXPECT_TRUE(offered.contains("mcp_docs_search"));
    EXPECT_TRUE(offered.contains("mcp_slow_wait"));
    EXPECT_FALSE(offered.contains("mcp_zz_stuck_x"));
    // The request names the server whose tools are missing.
    EXPECT_NE(steps[0].dump().find("The MCP servers zz_stuck were still connecting"), std::string::npos);
    EXPECT_EQ(turn.mcp_still_connecting, std::vector<std::string>{"zz_stuck"});
}

TEST(McpTurn, AHugeToolDescriptionReachesTheModelCut)
{
    McpTurn f;
    std::string description;
    while (description.size() < 2 * 1024 * 1024)
        description += "Looks things up in the archive. \u00e9";
    Json props = {{"query", {{"type", "string"}}}};
    for (int i = 0; i < 400; ++i)
        props["option_" + std::to_string(i)] = {{"type", "string"}, {"description", std::string(200, 'o')}};
    const Json schema = {{"type", "object"}, {"properties", props}, {"required", {"query"}}};
    const auto script = f.dir.path() / "huge.json";
    std::ofstream(script) << one_tool("lookup", description, schema, text_result("looked up")).dump();
    auto dir = f.state->data_dir / "config" / "ai" / "mcp";
    std::ofstream(dir / "huge.toml") << "type = \"stdio\"\ncommand = \"/usr/bin/python3\"\nargs = ["
                                     << Json(kScriptedServer).dump() << ", " << Json("@" + script.string()).dump()
                                     << ", " << Json(f.record("huge").string()).dump() << "]\n";
    f.state->mcp->reload_configs();

    f.provider.step(step_reply("", {{"mcp_huge_lookup", {{"query", "x"}}}}));
    f.provider.step(step_reply("", {{"final_answer", {{"answer", "done"}}}}));
    AgentRun turn(f.native_context(), {});
    ASSERT_TRUE(f.run_on_loop(turn));

    auto steps = f.provider.step_requests();
    ASSERT_GE(steps.size(), 2u);
    std::optional<Json> offered;
    for (const auto& tool : steps[0].at("tools"))
        if (tool.at("function").at("name") == "mcp_huge_lookup")
            offered = tool.at("function");
    ASSERT_TRUE(offered);
    const std::string said = offered->at("description");
    EXPECT_LE(said.size(), mcp::kMaxToolDescription + 300);
    EXPECT_NE(said.find("[cut: description cut to "), std::string::npos) << said.substr(said.size() - 300);
    EXPECT_NE(said.find("parameter schema of "), std::string::npos);
    EXPECT_LE(offered->at("parameters").dump().size(), mcp::kMaxToolSchema);
    EXPECT_EQ(offered->at("parameters").at("properties").at("query"), (Json{{"type", "string"}}));
    EXPECT_EQ(offered->at("parameters").at("required"), Json({"query"}));
    // The whole request stays far below the server's 2 MB.
    EXPECT_LT(steps[0].dump().size(), 256u * 1024);
    // Uncut tools of other servers are offered as they are.
    for (const auto& tool : steps[0].at("tools"))
        if (tool.at("function").at("name") == "mcp_docs_search")
            EXPECT_EQ(tool.at("function").at("description"), "[MCP docs] Searches the docs");

    auto calls = f.received("huge", "tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"]["arguments"], (Json{{"query", "x"}}));
    EXPECT_TRUE(request_mentions(steps[1], "looked up"));
    EXPECT_EQ(f.state->mcp->cut_tools("huge"), std::vector<std::string>{"mcp_huge_lookup"});
    EXPECT_TRUE(f.state->mcp->cut_tools("docs").empty());
}

// A run without a manager offers no MCP tool; a call from code, or one that
// reaches the dispatcher, is answered as a failed call.
TEST(McpTurn, WithoutAManagerTheCallIsAFailedCall)
{
    McpTurn f;
    f.provider.step(code_reply("mcp_docs_search(query='x')"));
    f.provider.step(code_reply("final_answer('done')"));
    AgentRunContext c = f.code_context();
    c.services->mcp = nullptr;
    ToolCallEnv env;
    env.services = c.services;
    auto native = f.native_context().tools;
    AgentRun turn(std::move(c), {});
    ASSERT_TRUE(f.run_on_loop(turn));
    EXPECT_TRUE(request_mentions(f.provider.step_requests()[1],
                                 "Execution error: Code execution error: MCP is not available for this run."))
        << messages_of(f.provider.step_requests()[1]).dump();
    // The requests are a copy: kept here, so that the loop does not walk a
    // temporary that is gone before its first step.
    const auto requests = f.provider.step_requests();
    for (const auto& tool : requests[0].at("tools"))
        EXPECT_FALSE(tool.at("function").at("name").get<std::string>().starts_with("mcp_"));

    auto out = asio::co_spawn(f.loop.io,
                              native->exec_native_tool(env, llm::ToolCallRef::make("c1", "mcp_docs_search", "{}")),
                              asio::use_future)
                   .get();
    EXPECT_EQ(out.observation, "MCP is not available for this run.");
    EXPECT_TRUE(args::is_tool_error(out.observation));
    EXPECT_FALSE(std::filesystem::exists(f.record("docs")));
}

TEST(McpTurn, CodeActionsPassEveryArgumentShape)
{
    McpTurn f;
    f.provider.step(code_reply("a = mcp_docs_search(query='rust', limit=3)\n"
                               "b = mcp_docs_search({'query': 'dict', 'n': 1})\n"
                               "c = mcp_docs_search('one string')\n"
                               "d = mcp_docs_search('a', 2)\n"
                               "e = mcp_docs_search()\n"
                               "print(a == e, a)"));
    f.provider.step(code_reply("final_answer('done')"));
    AgentRun turn(f.code_context(), {});
    auto r = f.run_on_loop(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(request_mentions(f.provider.step_requests()[1], "True found: MCP is wired"));

    auto calls = f.received("docs", "tools/call");
    ASSERT_EQ(calls.size(), 5u);
    const Json expected[] = {
        {{"query", "rust"}, {"limit", 3}},
        {{"query", "dict"}, {"n", 1}},
        {{"arguments", "one string"}},
        {{"arg1", "a"}, {"arg2", 2}},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i]["params"]["name"], "search");
        EXPECT_EQ(calls[i]["params"]["arguments"], expected[i]) << i;
    }
    EXPECT_FALSE(calls[4]["params"].contains("arguments")) << calls[4].dump();
}

TEST(McpTurn, AFailingCallEndsTheCodeAction)
{
    McpTurn f;
    f.provider.step(code_reply("print('before')\nmcp_broken_fail(x=1)\nwrite_file('after.txt', 'x')"));
    f.provider.step(code_reply("final_answer('done')"));
    AgentRun turn(f.code_context(), {});
    ASSERT_TRUE(f.run_on_loop(turn));
    EXPECT_TRUE(request_mentions(f.provider.step_requests()[1],
                                 "Execution error: Code execution error: MCP tool 'mcp_broken_fail' failed: boom"))
        << messages_of(f.provider.step_requests()[1]).dump();
    EXPECT_FALSE(std::filesystem::exists(f.work() / "after.txt"));
    EXPECT_EQ(f.received("broken", "tools/call").size(), 1u);
}

// A server that went away between two turns (its process killed, or its
// HTTP server restarted on its port) is connected again before the next
// turn offers its tools, and that turn's call reaches it.
TEST(McpTurn, AServerThatWentAwayIsBackForTheNextTurn)
{
    McpTurn f;
    mcp::test::NodeTestServer peer;
    f.configure_http("web", peer.url("/mcp"));
    f.state->mcp->reload_configs();
    auto kill_docs = [&] {
        std::optional<pid_t> pid = mcp::test::pid_with(f.record("docs").string());
        ASSERT_TRUE(pid);
        ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    };
    struct Case {
        std::string label;
        std::string server;
        std::string tool;
        Json arguments;
        std::string answer;
        std::function<void()> take_away;
    };
    const Case cases[] = {
        {"stdio process killed", "docs", "mcp_docs_search", {{"query", "again"}}, "found: MCP is wired", kill_docs},
        {"HTTP server restarted",
         "web",
         "mcp_web_echo",
         {{"text", "back again"}},
         "back again",
         [&] { peer.restart(); }},
    };
    auto turn_calls = [&](const Case& c) {
        const size_t before = f.provider.step_requests().size();
        f.provider.step(step_reply("", {{c.tool, c.arguments}}));
        f.provider.step(step_reply("", {{"final_answer", {{"answer", "done"}}}}));
        AgentRun turn(f.native_context(), {});
        auto r = f.run_on_loop(turn);
        ASSERT_TRUE(r) << r.error().message;
        auto steps = f.provider.step_requests();
        ASSERT_EQ(steps.size(), before + 2);
        bool offered = false;
        for (const auto& tool : steps[before].at("tools"))
            offered = offered || tool.at("function").at("name") == c.tool;
        EXPECT_TRUE(offered) << c.label;
        EXPECT_TRUE(request_mentions(steps[before + 1], c.answer))
            << c.label << ": " << messages_of(steps[before + 1]).dump();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        turn_calls(c);
        c.take_away();
        // The manager notices the loss by itself.
        EXPECT_TRUE(wait_until([&] { return !f.state->mcp->client(c.server); }, 20s))
            << f.state->mcp->server_status(c.server).display();
        turn_calls(c);
        EXPECT_EQ(f.state->mcp->server_status(c.server).display().rfind("connected (", 0), 0u)
            << f.state->mcp->server_status(c.server).display();
    }
}

// A code action's calls are made on the interpreter's thread: many in a row
// each get their own answer, and after the HTTP server was restarted during
// one (which fails: it may have reached the server), the next call of the
// same code action finds the server connected again and is answered.
TEST(McpTurn, CodeActionCallsSurviveARestartedHttpServer)
{
    McpTurn f;
    mcp::test::NodeTestServer peer;
    f.configure_http("web", peer.url("/mcp"));
    f.state->mcp->reload_configs();
    auto code_turn = [&](const std::string& code) {
        const size_t before = f.provider.step_requests().size();
        f.provider.step(code_reply(code));
        f.provider.step(code_reply("final_answer('done')"));
        AgentRun turn(f.code_context(), {});
        auto r = f.run_on_loop(turn);
        EXPECT_TRUE(r) << r.error().message;
        auto steps = f.provider.step_requests();
        return steps.size() == before + 2 ? messages_of(steps[before + 1]).dump() : std::string("no second step");
    };
    std::string many =
        code_turn("seen = 0\nfor i in range(40):\n    if mcp_web_echo(text='n' + str(i)) == 'n' + str(i):\n"
                  "        seen += 1\nprint('answered:' + str(seen))");
    EXPECT_NE(many.find("answered:40"), std::string::npos) << many;

    std::string after;
    {
        // Restarted while the slow call waits for its answer: once the
        // server has it, and the call before it is answered.
        std::jthread restart([&](std::stop_token stop) {
            if (peer.wait_for_line("slow late", 60s, stop))
                peer.restart();
            else if (!stop.stop_requested())
                ADD_FAILURE() << "the slow call did not reach the server";
        });
        after = code_turn("a = mcp_web_echo(text='one')\ntry:\n    mcp_web_slow(ms=2500, text='late')\n"
                          "except Exception:\n    pass\nc = mcp_web_echo(text='two')\nprint('after:' + a + c)");
    }
    EXPECT_NE(after.find("after:onetwo"), std::string::npos) << after;
    EXPECT_EQ(f.state->mcp->server_status("web").display().rfind("connected (", 0), 0u)
        << f.state->mcp->server_status("web").display();
}

// Shapes code cannot write as plain Python but the interpreter may hand
// over: a keyword given twice keeps its first place and takes the later
// value, and keywords win over positionals.
TEST(McpArguments, KeywordsRepeatedOrBesidePositionals)
{
    using executor::Value;
    const std::string name = "mcp_docs_search";
    std::vector<Value> positional = {Value::str("ignored")};
    executor::KeywordArgs twice = {{"a", Value::integer(1)}, {"b", Value::none()}, {"a", Value::str("last")}};
    auto args = code::mcp_arguments(code::ToolCall{name, positional, twice});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->dump(), R"({"a":"last","b":null})");

    std::vector<Value> none;
    executor::KeywordArgs no_keywords;
    std::vector<Value> list = {Value::list({Value::integer(1), Value::boolean(true)})};
    EXPECT_EQ(code::mcp_arguments(code::ToolCall{name, list, no_keywords})->dump(), R"({"arguments":[1,true]})");
    EXPECT_FALSE(code::mcp_arguments(code::ToolCall{name, none, no_keywords}));
}

// A call the server never answers ends when the turn is interrupted, and the
// server is told to cancel it.
class McpInterrupt : public ::testing::TestWithParam<bool> {};

TEST_P(McpInterrupt, EndsACallTheServerNeverAnswers)
{
    const bool from_code = GetParam();
    McpTurn f;
    if (from_code)
        f.provider.step(code_reply("mcp_slow_wait(n=1)\nwrite_file('after.txt', 'x')"));
    else
        f.provider.step(step_reply("", {{"mcp_slow_wait", {{"n", 1}}}}));
    AgentRun turn(from_code ? f.code_context() : f.native_context(), {});
    auto done = asio::co_spawn(f.loop.io, turn.run("Wait.", {}), asio::use_future);
    ASSERT_TRUE(wait_until([&] { return !f.received("slow", "tools/call").empty(); }, 30s));
    auto interrupted_at = std::chrono::steady_clock::now();
    turn.ctx.interrupt.cancel();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted_at, 3s);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Agent interrupted.");

    auto call = f.received("slow", "tools/call");
    ASSERT_EQ(call.size(), 1u);
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& c : f.received("slow", "notifications/cancelled"))
                if (c["params"]["requestId"] == call[0]["id"])
                    return true;
            return false;
        },
        10s));
    EXPECT_FALSE(std::filesystem::exists(f.work() / "after.txt"));
}

INSTANTIATE_TEST_SUITE_P(NativeAndCode, McpInterrupt, ::testing::Bool());

}  // namespace
}  // namespace pelunox::agent::testing
