// Sessions with the scripted stdio server: the handshake, paging and the
// snapshot, each operation's requests and answers, server requests,
// notifications, cancellation, and what happens when the server goes away.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <csignal>

#include "harness.hpp"
#include "mcp/client_handler.hpp"
#include "mcp/protocol_backend.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Loop;
using test::recorded;
using test::scripted_config;
using Backend = std::shared_ptr<McpProtocolBackend>;

Json tool_page(std::vector<std::string> names, std::optional<std::string> next)
{
    Json tools = Json::array();
    for (auto& n : names)
        tools.push_back(Json{{"name", n}, {"inputSchema", Json{{"type", "object"}}}});
    Json result{{"tools", tools}};
    if (next)
        result["nextCursor"] = *next;
    return Json{{"result", result}};
}

Json tool_result(Json result) { return Json{{"result", std::move(result)}}; }

class StdioSession : public ::testing::Test {
protected:
    McpProtocolBackend::Opened connect(const Json& script)
    {
        return loop.run(McpProtocolBackend::connect_stdio(scripted_config(script, record)));
    }
    Backend open(const Json& script)
    {
        auto b = connect(script);
        if (!b)
            throw std::runtime_error(b.error().message());
        return *b;
    }
    std::vector<Json> requests(std::string_view method)
    {
        std::vector<Json> out;
        for (auto& m : recorded(record))
            if (m.value("method", "") == method)
                out.push_back(m);
        return out;
    }

    pelunox::test::TempDir dir;
    std::string record = (dir.path() / "record.jsonl").string();
    Loop loop;
};

TEST_F(StdioSession, HandshakeAnnouncesTheClientIdentityAndPagesThroughTools)
{
    Json script{{"methods",
                 {{"tools/list", {tool_page({"a", "b"}, "p2"), tool_page({"c"}, "p3"), tool_page({"a"}, std::nullopt)}}}},
                {"noise", "a banner that is not JSON"}};
    auto backend = open(script);
    auto init = requests("initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(to_compact_json(init[0]["params"]),
              R"({"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":false}},"clientInfo":{"name":"PeluNox","version":"1.20.0"}})");
    EXPECT_EQ(requests("notifications/initialized").size(), 1u);

    auto lists = requests("tools/list");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_FALSE(lists[0].contains("params"));
    EXPECT_EQ(lists[1]["params"]["cursor"], "p2");
    EXPECT_EQ(lists[2]["params"]["cursor"], "p3");
    std::vector<std::string> names;
    for (auto& t : backend->snapshot().tools)
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "a"}));
    EXPECT_EQ(backend->kind(), McpBackendKind::Protocol);
    EXPECT_TRUE(requests("resources/list").empty());
    EXPECT_TRUE(requests("prompts/list").empty());
}

TEST_F(StdioSession, SnapshotFollowsTheAnnouncedCapabilities)
{
    struct Case {
        const char* what;
        Json init;
        Json methods;
        std::string error;  // empty: connects
        std::vector<std::string> listed;
    } cases[] = {
        {"no capabilities", Json{{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()}}, Json::object(), "", {}},
        {"no server info", Json{{"protocolVersion", "2025-06-18"}, {"capabilities", Json{{"prompts", Json::object()}}}},
         Json{{"prompts/list", {tool_result(Json{{"prompts", Json::array()}})}}}, "", {"prompts/list"}},
        {"tools listing fails",
         Json{{"protocolVersion", "2025-11-25"}, {"capabilities", Json{{"tools", Json::object()}, {"resources", Json::object()}}}},
         Json{{"tools/list", {Json{{"error", Json{{"code", -32603}, {"message", "broken"}}}}}}},
         "listing all tools failed: server error -32603: broken", {"tools/list"}},
        {"resources listing fails after tools",
         Json{{"protocolVersion", "2025-11-25"},
              {"capabilities", Json{{"tools", Json::object()}, {"resources", Json::object()}, {"prompts", Json::object()}}}},
         Json{{"tools/list", {tool_page({"t"}, std::nullopt)}},
              {"resources/list", {Json{{"error", Json{{"code", -1}, {"message", "no"}}}}}}},
         "listing all resources failed: server error -1: no", {"tools/list", "resources/list"}},
        {"repeated cursor", Json{{"protocolVersion", "2025-11-25"}, {"capabilities", Json{{"tools", Json::object()}}}},
         Json{{"tools/list", {tool_page({"a"}, "same"), tool_page({"b"}, "same")}}},
         "listing all tools failed: the server repeated the page cursor 'same' of tools/list", {"tools/list", "tools/list"}},
        {"refused version", Json{{"error", Json{{"code", -32602}, {"message", "Unsupported protocol version"}}}}, Json::object(),
         "stdio MCP server 'scripted': client failed to initialize: server error -32602: Unsupported protocol version", {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(record);
        auto marker = "marker-" + std::to_string(&c - cases);
        auto b = connect(Json{{"initialize", c.init}, {"methods", c.methods}, {"marker", marker}});
        if (c.error.empty()) {
            ASSERT_TRUE(b) << c.what << ": " << b.error().message();
            EXPECT_FALSE((*b)->snapshot().server_info.has_value()) << c.what;
        } else {
            ASSERT_FALSE(b) << c.what;
            EXPECT_EQ(b.error().message(), c.error) << c.what;
            // The session is closed and its child is gone.
            EXPECT_TRUE(test::wait_gone(marker, 10s)) << c.what;
        }
        std::vector<std::string> listed;
        for (auto& m : recorded(record)) {
            std::string method = m.value("method", "");
            if (method.ends_with("/list"))
                listed.push_back(method);
        }
        EXPECT_EQ(listed, c.listed) << c.what;
    }
}

TEST_F(StdioSession, AnOverlongOutputLineEndsTheSession)
{
    auto b = connect(Json{{"flood", (16 << 20) + 1}});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "stdio MCP server 'scripted': client failed to initialize: MCP server 'scripted' "
                                   "wrote a line longer than 16777216 bytes");
}

TEST_F(StdioSession, CallToolChecksArgumentsAndReadsResults)
{
    auto backend = open(Json{{"methods",
                              {{"tools/list", {tool_page({"t"}, std::nullopt)}},
                               {"tools/call",
                                {tool_result(Json{{"content", {Json{{"type", "text"}, {"text", "boom"}}}}, {"isError", true}}),
                                 tool_result(Json{{"content", {Json{{"type", "text"}, {"text", "ok"}}}},
                                                  {"structuredContent", Json{{"x", 1}}}}),
                                 tool_result(Json{{"content", Json::array()}, {"structuredContent", Json{{"n", 7}}}})}}}}});
    for (const char* bad : {"null", "5", "\"text\"", "[1,2]"}) {
        auto r = loop.run(backend->call_tool("t", Json::parse(bad)));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().ends_with(bad)) << r.error().message();
        EXPECT_NE(r.error().message().find("must be a JSON object"), std::string::npos);
    }
    EXPECT_TRUE(requests("tools/call").empty());

    auto failed = loop.run(backend->call_tool("t", std::nullopt));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->is_error);
    EXPECT_EQ(mcp_result_to_string(*failed), "boom");

    auto with_structured = loop.run(backend->call_tool("t", Json::parse(R"({"b":1,"a":2})")));
    ASSERT_TRUE(with_structured);
    EXPECT_FALSE(with_structured->is_error);
    EXPECT_EQ(mcp_result_to_string(*with_structured), "ok");

    auto structured_only = loop.run(backend->call_tool("t", Json::object()));
    ASSERT_TRUE(structured_only);
    EXPECT_EQ(mcp_result_to_string(*structured_only), R"({"n":7})");

    auto calls = requests("tools/call");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(to_compact_json(calls[0]["params"]), R"({"name":"t"})");
    EXPECT_EQ(to_compact_json(calls[1]["params"]), R"({"name":"t","arguments":{"b":1,"a":2}})");
}

TEST_F(StdioSession, ResourcesPromptsAndSubscriptions)
{
    Json three{{"contents",
                {Json{{"uri", "u1"}, {"blob", "AAEC"}, {"mimeType", "image/png"}}, Json{{"uri", "u2"}, {"text", "b"}},
                 Json{{"uri", "u3"}, {"text", "c"}}}}};
    auto backend = open(Json{
        {"methods",
         {{"tools/list", {tool_page({}, std::nullopt)}},
          {"resources/read", {tool_result(Json{{"contents", Json::array()}}), tool_result(three)}},
          {"prompts/get", {tool_result(Json{{"description", "d"},
                                            {"messages", {Json{{"role", "assistant"}, {"content", Json{{"type", "text"}, {"text", "x"}}}}}}})}},
          {"resources/subscribe", {tool_result(Json{{"unexpected", true}}), tool_result(Json::object())}},
          {"resources/unsubscribe", {tool_result(Json::object())}}}}});

    auto empty = loop.run(backend->read_resource("file:///none"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "read_resource 'file:///none' returned no contents");
    auto first = loop.run(backend->read_resource("u1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uri, "u1");
    EXPECT_EQ(first->blob, "AAEC");
    EXPECT_FALSE(first->text.has_value());

    using Args = std::map<std::string, std::string>;
    for (auto args : {std::optional<Args>{}, std::optional<Args>{Args{}}, std::optional<Args>{Args{{"n", "42"}}}}) {
        auto prompt = loop.run(backend->get_prompt("p", args));
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->description, "d");
        EXPECT_EQ(prompt->messages.at(0).role, "assistant");
    }
    auto gets = requests("prompts/get");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_FALSE(gets[0]["params"].contains("arguments"));
    EXPECT_EQ(to_compact_json(gets[1]["params"]["arguments"]), "{}");
    EXPECT_EQ(to_compact_json(gets[2]["params"]["arguments"]), R"({"n":"42"})");

    auto refused = loop.run(backend->subscribe_resource("u"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("subscribe 'u' failed: unexpected response")) << refused.error().message();
    EXPECT_TRUE(loop.run(backend->subscribe_resource("u")));
    EXPECT_TRUE(loop.run(backend->unsubscribe_resource("u")));

    // A server without the feature answers with an error, which is the failure.
    auto listed = loop.run(backend->list_resources());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "list_resources failed: server error -32601: Method not found");
}

TEST_F(StdioSession, ServerRequestsGetFixedAnswers)
{
    Json asks = Json::array();
    for (const char* method : {"ping", "roots/list", "sampling/createMessage", "elicitation/create", "foo/bar"})
        asks.push_back(Json{{"jsonrpc", "2.0"}, {"id", std::string("s-") + method}, {"method", method}, {"params", Json::object()}});
    auto backend = open(Json{{"methods", {{"tools/list", {tool_page({}, std::nullopt)}}}}, {"after", {{"tools/list", asks}}}});
    std::map<std::string, std::string> answers;
    for (int i = 0; i < 100 && answers.size() < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        answers.clear();
        for (auto& m : recorded(record))
            if (m.contains("id") && m["id"].is_string())
                answers[m["id"].get<std::string>()] =
                    to_compact_json(m.contains("result") ? m["result"] : m["error"]);
    }
    EXPECT_EQ(answers["s-ping"], "{}");
    EXPECT_EQ(answers["s-roots/list"], R"({"roots":[]})");
    EXPECT_EQ(answers["s-sampling/createMessage"], R"({"code":-32601,"message":"sampling/createMessage"})");
    EXPECT_EQ(answers["s-elicitation/create"], R"({"action":"decline"})");
    EXPECT_EQ(answers["s-foo/bar"], R"({"code":-32601,"message":"foo/bar"})");
}

Json note(const char* method, Json params = nullptr)
{
    Json n{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null())
        n["params"] = params;
    return n;
}

TEST_F(StdioSession, NotificationsReachSubscribersAndEndWithTheSession)
{
    Json sent = Json::array({note("notifications/tools/list_changed"),
                             note("notifications/message", Json{{"level", "info"}, {"data", "log"}}),
                             note("notifications/resources/updated", Json{{"uri", "u"}, {"_meta", Json{{"k", 1}}}}),
                             note("notifications/prompts/list_changed", Json::object())});
    auto backend = open(Json{{"methods", {{"tools/list", {tool_page({}, std::nullopt)}}, {"tools/call", {tool_result(Json{{"content", Json::array()}})}}}},
                             {"after", {{"tools/call", sent}}},
                             {"exit_on", {"resources/read"}}});
    // Queued before anyone subscribes: the first subscription gets them all.
    ASSERT_TRUE(loop.run(backend->call_tool("t", std::nullopt)));
    for (int i = 0; i < 100 && backend->queued_notifications() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    auto stream = backend->subscribe_to_notifications();
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        auto item = loop.run(stream.next());
        ASSERT_TRUE(item && *item);
        got.push_back(to_compact_json(**item));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})",
                       R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"u"}})",
                       R"({"jsonrpc":"2.0","method":"notifications/prompts/list_changed","params":{}})"}));

    // The server goes away: pending and later requests fail, the stream
    // ends, and the snapshot still answers.
    auto gone = loop.run(backend->read_resource("u"));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().message().starts_with("read_resource 'u' failed: MCP server 'scripted'")) << gone.error().message();
    auto later = loop.run(backend->list_tools());
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().message().starts_with("list_tools failed: ")) << later.error().message();
    EXPECT_FALSE(loop.run(stream.next()).has_value());
    EXPECT_EQ(backend->snapshot().server_name, "scripted");
}

TEST_F(StdioSession, SubscribersShareNotificationsAndALeavingOneLosesNothing)
{
    Json four = Json::array();
    for (int i = 0; i < 4; ++i)
        four.push_back(note("notifications/resources/updated", Json{{"uri", "u" + std::to_string(i)}}));
    auto backend = open(Json{{"methods", {{"tools/list", {tool_page({}, std::nullopt)}}, {"tools/call", {tool_result(Json{{"content", Json::array()}})}}}},
                             {"after", {{"tools/call", four}}}});
    {
        auto dropped = backend->subscribe_to_notifications();
    }
    auto a = backend->subscribe_to_notifications();
    auto b = backend->subscribe_to_notifications();
    ASSERT_TRUE(loop.run(backend->call_tool("t", std::nullopt)));
    std::set<std::string> uris;
    auto drain = [&](NotificationStream& s) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        while (uris.size() < 4) {
            asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
            auto r = co_await (s.next() || t.async_wait(asio::use_awaitable));
            if (r.index() == 1)
                co_return;
            auto item = std::get<0>(std::move(r));
            if (!item)
                co_return;
            uris.insert((**item)["params"]["uri"].get<std::string>());
        }
    };
    for (int round = 0; round < 10 && uris.size() < 4; ++round) {
        loop.run(drain(a));
        loop.run(drain(b));
    }
    EXPECT_EQ(uris, (std::set<std::string>{"u0", "u1", "u2", "u3"}));
}

TEST_F(StdioSession, AbandonedRequestIsCancelledAndItsLateAnswerDropped)
{
    auto backend = open(Json{{"methods", {{"tools/list", {tool_page({}, std::nullopt)}}}}, {"silent", {"tools/call"}}});
    auto abandoned = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
        auto r = co_await (backend->call_tool("t", std::nullopt) || t.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    };
    EXPECT_TRUE(loop.run(abandoned()));
    std::vector<Json> cancels;
    for (int i = 0; i < 100 && cancels.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        cancels = requests("notifications/cancelled");
    }
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["params"]["requestId"], requests("tools/call").at(0)["id"]);
}

// A server killed outright is reaped the moment it exits, while the client
// still holds its session: no zombie lingers until the client lets go.
TEST_F(StdioSession, AKilledServerIsReapedAtOnce)
{
    auto backend = open(Json{{"methods", {{"tools/list", {tool_page({"t"}, std::nullopt)}}}}});
    std::optional<pid_t> pid = test::pid_with(record);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // Neither running nor a zombie: /proc has no entry for it any more.
    EXPECT_TRUE(
        pelunox::test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }, 1s));
    EXPECT_TRUE(pelunox::test::eventually([&] { return backend->lost().has_value(); }, 5s));
}

// A server that stops reading (its input closed, or it ended at once)
// makes the next write fail with EPIPE: a failed handshake or call, never
// a SIGPIPE ending the process that speaks to it (this test's own).
TEST_F(StdioSession, AServerThatClosesItsInputFailsTheWriteAndNothingElse)
{
    struct Case {
        const char* name;
        const char* program;
    };
    const Case cases[] = {
        {"ends at once", "import sys; sys.exit(0)"},
        // Answers initialize, then closes its input and stays: the
        // notification after the answer meets a pipe without a reader.
        {"closes after initialize",
         "import json, os, sys, time\n"
         "req = json.loads(sys.stdin.readline())\n"
         "os.close(0)\n"
         "sys.stdout.write(json.dumps({'jsonrpc': '2.0', 'id': req['id'], 'result': {'protocolVersion': "
         "req['params']['protocolVersion'], 'capabilities': {'tools': {}}, 'serverInfo': {'name': 'x', "
         "'version': '1'}}}) + '\\n')\n"
         "sys.stdout.flush()\n"
         "time.sleep(5)\n"},
    };
    // As a process that leaves SIGPIPE as it comes (another test of this
    // program ignores it).
    struct DefaultPipeSignal {
        void (*was)(int) = std::signal(SIGPIPE, SIG_DFL);
        ~DefaultPipeSignal() { std::signal(SIGPIPE, was); }
    } pipe_signal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McpServerConfig config;
        config.name = "closing";
        config.command = "/usr/bin/python3";
        config.args = {"-c", c.program};
        auto opened = loop.run(McpProtocolBackend::connect_stdio(config));
        if (!opened)
            continue;  // the handshake's own write or read failed: a clear error
        // A call writes to the closed input: it fails and this process goes on.
        auto called = loop.run((*opened)->call_tool("t", Json::object()));
        EXPECT_FALSE(called);
    }
}

}  // namespace
}  // namespace pelunox::mcp
