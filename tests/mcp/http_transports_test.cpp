// The two HTTP transports against scripted servers: endpoint discovery and
// framing of the legacy event stream, its POST replies, and the streamable
// transport's refusals, headers, cursors and broken connections.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "mcp/legacy_sse_transport.hpp"
#include "mcp/protocol_backend.hpp"
#include "mcp/streamable_http_transport.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::mcp {
namespace {

using namespace std::chrono_literals;
using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using test::Loop;

Reply event_stream(std::vector<std::string> pieces, Reply::Ending ending = Reply::Ending::Hang)
{
    Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.pieces = std::move(pieces);
    r.ending = ending;
    return r;
}

// The answer a small server gives to each method; the id mirrors the request.
Json answer_for(const Json& request)
{
    std::string method = request.value("method", "");
    Json result;
    if (method == "initialize")
        result = Json{{"protocolVersion", request["params"]["protocolVersion"]},
                      {"capabilities", Json{{"tools", Json::object()}}},
                      {"serverInfo", Json{{"name", "caf\xC3\xA9"}, {"version", "1"}}}};
    else if (method == "tools/list")
        result = Json{{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}}})}};
    else if (method == "tools/call")
        result = Json{{"content", Json::array({Json{{"type", "text"}, {"text", "echoed"}}})}};
    else
        result = Json::object();
    return Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}};
}

bool is_request(const Received& r) { return r.method == "POST" && Json::parse(r.body).contains("id"); }

McpServerConfig legacy_config(const ScriptedServer& server)
{
    McpServerConfig c;
    c.name = "legacy";
    c.type = "sse";
    c.url = server.url("/sse?key=secret");
    return c;
}

TEST(LegacyTransport, EndpointDiscoveryTable)
{
    struct Case {
        const char* what;
        Reply stream;
        std::string expected;  // the endpoint's path, or the error
        bool ok;
    } cases[] = {
        {"relative, split, CRLF and a comment",
         event_stream({": hello\r\nev", "ent: endpoint\r\ndata: /mess", "ages?sid=1\r\n\r\n"}), "/messages?sid=1", true},
        {"data with no space", event_stream({"event: endpoint\ndata:/m\n\n"}), "/m", true},
        {"no final blank line", event_stream({"event: endpoint\ndata: /last"}, Reply::Ending::Complete), "/last", true},
        {"message before the endpoint",
         event_stream({"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n", "event: endpoint\ndata: /m\n\n"}),
         "/m", true},
        {"foreign origin", event_stream({"event: endpoint\ndata: http://evil.example/steal\n\n"}),
         "MCP server 'legacy': legacy SSE endpoint 'http://evil.example/steal' is not on the origin of the stream; refused",
         false},
        {"blank endpoint", event_stream({"event: endpoint\ndata:   \n\n"}),
         "legacy SSE endpoint event did not include a POST endpoint", false},
        {"closed first", event_stream({": nothing\n\n"}, Reply::Ending::Complete),
         "legacy SSE stream closed before announcing endpoint", false},
        {"no endpoint in time", event_stream({": waiting\n\n"}),
         "MCP server 'legacy': timed out waiting for legacy SSE endpoint event", false},
        {"refused stream", Reply::text(500, "oops"),
         "MCP server 'legacy': legacy SSE stream returned HTTP 500 Internal Server Error: oops", false},
    };
    Loop loop;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server;
        server.push(c.stream);
        auto transport = loop.run(LegacySseTransport::connect(legacy_config(server), "tok\ten", 300ms));
        if (c.ok) {
            ASSERT_TRUE(transport) << transport.error().message();
            EXPECT_EQ((*transport)->endpoint(), server.url(c.expected));
            loop.run((*transport)->close());
        } else {
            ASSERT_FALSE(transport);
            EXPECT_EQ(transport.error().message(), c.expected);
        }
        ASSERT_GE(server.request_count(), 1u);
        auto get = server.requests()[0];
        EXPECT_EQ(get.header("Accept"), "text/event-stream");
        EXPECT_EQ(get.header("Authorization"), "Bearer tok\ten");
    }
}

TEST(LegacyTransport, RefusesABadTokenBeforeSending)
{
    Loop loop;
    ScriptedServer server;
    auto transport = loop.run(LegacySseTransport::connect(legacy_config(server), "tok\n"));
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error().message(), "invalid bearer token header: failed to parse header value");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(LegacyTransport, PostRepliesAsJsonEventStreamOrError)
{
    enum class Mode { Json, Stream, Refuse };
    for (Mode mode : {Mode::Json, Mode::Stream, Mode::Refuse}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Loop loop;
        ScriptedServer server;
        server.on_request([&](const Received& r) {
            if (r.method == "GET")
                return event_stream({"event: endpoint\ndata: /post\n\n"});
            if (!is_request(r))
                return Reply::text(202, "");
            Json request = Json::parse(r.body);
            if (mode == Mode::Refuse && request["method"] == "tools/call")
                return Reply::text(500, "oops");
            std::string answer = to_compact_json(answer_for(request));
            if (mode == Mode::Stream)
                return event_stream({"event: message\ndata: " + answer + "\n\n"}, Reply::Ending::Complete);
            return Reply::json(200, answer);
        });
        auto backend = loop.run(McpProtocolBackend::connect_legacy_sse(legacy_config(server), std::nullopt));
        ASSERT_TRUE(backend) << backend.error().message();
        EXPECT_EQ((*backend)->snapshot().server_info->name, "caf\xC3\xA9");
        auto call = loop.run((*backend)->call_tool("echo", std::nullopt));
        if (mode == Mode::Refuse) {
            ASSERT_FALSE(call);
            EXPECT_EQ(call.error().message(),
                      "call_tool 'echo' failed: MCP server 'legacy': HTTP 500 Internal Server Error from legacy SSE "
                      "transport: oops");
        } else {
            ASSERT_TRUE(call) << call.error().message();
            EXPECT_EQ(mcp_result_to_string(*call), "echoed");
        }
        auto init = Json::parse(server.requests().at(1).body);
        EXPECT_EQ(init["params"]["protocolVersion"], "2024-11-05");
        EXPECT_EQ(server.requests().at(1).target, "/post");
    }
}

TEST(LegacyTransport, AnswersOnTheStreamAndItsEndFailsPendingRequests)
{
    Loop loop;
    ScriptedServer server;
    auto ans = [](int id, Json request) { return "data: " + to_compact_json(answer_for(Json{{"id", id}, {"method", request}, {"params", Json{{"protocolVersion", "2024-11-05"}}}})) + "\n\n"; };
    std::string init = ans(1, "initialize");
    std::string tools = ans(2, "tools/list");
    // The answers come on the GET stream (POSTs get 202), with a split
    // character, an event that is not JSON and a later foreign endpoint on
    // the way; then the stream ends while a call waits.
    Reply stream = event_stream({"event: endpoint\ndata: /post\n\n", init.substr(0, 90), init.substr(90),
                                 "data: not json\n\n", "event: endpoint\ndata: http://evil.example/x\n\n", tools,
                                 ": bye\n\n"},
                                Reply::Ending::Complete);
    stream.piece_delay = 150ms;
    server.on_request([&](const Received& r) { return r.method == "GET" ? stream : Reply::text(202, ""); });
    auto backend = loop.run(McpProtocolBackend::connect_legacy_sse(legacy_config(server), std::nullopt));
    ASSERT_TRUE(backend) << backend.error().message();
    EXPECT_EQ((*backend)->snapshot().tools.size(), 1u);
    auto call = loop.run((*backend)->call_tool("echo", std::nullopt), 10s);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), "call_tool 'echo' failed: legacy SSE stream closed");
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.method == "GET" || r.target == "/post") << r.target;
    auto later = loop.run((*backend)->list_tools());
    EXPECT_FALSE(later);
}

McpServerConfig http_config(const ScriptedServer& server)
{
    McpServerConfig c;
    c.name = "streamable";
    c.type = "http";
    c.url = server.url("/mcp");
    return c;
}

TEST(StreamableHttp, RefusalsAreWordedForTheVersionFallback)
{
    struct Case {
        const char* what;
        Reply refusal;
        std::string expected;
    } cases[] = {
        {"JSON-RPC error", Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Unsupported protocol version"}})"),
         "http MCP server 'streamable': client failed to initialize: server error -32602: Unsupported protocol version"},
        {"HTTP 400", Reply::text(400, "Bad Request: Unsupported MCP-Protocol-Version: 2025-11-25"),
         "http MCP server 'streamable': client failed to initialize: HTTP 400 Bad Request: Bad Request: Unsupported "
         "MCP-Protocol-Version: 2025-11-25"},
        {"HTTP 401", Reply::text(401, "login first"),
         "http MCP server 'streamable': client failed to initialize: HTTP 401 Unauthorized: login first"},
    };
    Loop loop;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server;
        server.push(c.refusal);
        auto backend = loop.run(McpProtocolBackend::connect_http(http_config(server), "t0k", "2025-11-25"));
        ASSERT_FALSE(backend);
        EXPECT_EQ(backend.error().message(), c.expected);
        EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer t0k");
    }
}

TEST(StreamableHttp, SessionHeadersCursorsAndClosing)
{
    Loop loop;
    ScriptedServer server;
    server.on_request([&](const Received& r) {
        if (r.method == "GET")
            return Reply::text(405, "");
        if (r.method == "DELETE")
            return Reply::text(200, "");
        Json request = Json::parse(r.body);
        if (!request.contains("id"))
            return Reply::text(202, "");
        Json answer = answer_for(request);
        if (request["method"] == "tools/list")
            answer["result"]["nextCursor"] = "again";  // a server that never moves on
        Reply reply = Reply::json(200, to_compact_json(answer));
        if (request["method"] == "initialize")
            reply.header("Mcp-Session-Id", "s-1");
        return reply;
    });
    auto backend = loop.run(McpProtocolBackend::connect_http(http_config(server), std::nullopt, "2025-06-18"));
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error().message(), "listing all tools failed: the server repeated the page cursor 'again' of tools/list");
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_FALSE(requests[0].header("Mcp-Session-Id").has_value());
    EXPECT_FALSE(requests[0].header("MCP-Protocol-Version").has_value());
    EXPECT_EQ(requests[1].header("Mcp-Session-Id"), "s-1");
    EXPECT_EQ(requests[1].header("MCP-Protocol-Version"), "2025-06-18");
    // The failed opening ends the session on the server too.
    bool deleted = false;
    for (int i = 0; i < 150 && !deleted; ++i) {
        for (const auto& r : server.requests())
            deleted = deleted || (r.method == "DELETE" && r.header("Mcp-Session-Id") == "s-1");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(deleted);
}

TEST(StreamableHttp, AConnectionDroppedMidRequestFailsTheCall)
{
    Loop loop;
    ScriptedServer server;
    server.on_request([&](const Received& r) {
        if (r.method != "POST")
            return Reply::text(405, "");
        Json request = Json::parse(r.body);
        if (!request.contains("id"))
            return Reply::text(202, "");
        if (request["method"] == "tools/call") {
            Reply partial;
            partial.headers.emplace_back("Content-Type", "text/event-stream");
            partial.pieces = {": working\n\n"};
            partial.piece_delay = 50ms;
            return partial.drop();
        }
        return Reply::json(200, to_compact_json(answer_for(request)));
    });
    auto backend = loop.run(McpProtocolBackend::connect_http(http_config(server), std::nullopt, "2025-11-25"));
    ASSERT_TRUE(backend) << backend.error().message();
    auto call = loop.run((*backend)->call_tool("echo", std::nullopt), 10s);
    ASSERT_FALSE(call);
    EXPECT_TRUE(call.error().message().starts_with("call_tool 'echo' failed: ")) << call.error().message();
    // The session itself goes on.
    EXPECT_TRUE(loop.run((*backend)->list_tools()));
}

// A server that ends its GET stream after a priming event and cuts the reply
// stream of every call before its answer, naming an event id and a retry:
// the session goes on, the GET stream is opened again from its last id and
// the call's answer is fetched by GET with Last-Event-ID.
TEST(StreamableHttp, StreamsTheServerEndsAreResumedAndTheSessionGoesOn)
{
    Loop loop;
    ScriptedServer server;
    std::mutex mu;
    std::optional<Json> pending_call;
    int gets = 0;
    server.on_request([&](const Received& r) {
        if (r.method == "DELETE")
            return Reply::text(200, "");
        if (r.method == "GET") {
            auto resume = r.header("Last-Event-ID");
            std::lock_guard lock(mu);
            if (resume && resume->starts_with("call-") && pending_call) {
                Json answer = answer_for(*pending_call);
                return event_stream({"id: call-2\ndata: " + to_compact_json(answer) + "\n\n"}, Reply::Ending::Complete);
            }
            ++gets;
            return event_stream({"id: get-" + std::to_string(gets) + "\ndata:\n\n", ": closing\n\n"},
                                Reply::Ending::Complete);
        }
        Json request = Json::parse(r.body);
        if (!request.contains("id"))
            return Reply::text(202, "");
        if (request["method"] == "tools/call") {
            std::lock_guard lock(mu);
            pending_call = request;
            return event_stream({"id: call-1\nretry: 20\ndata:\n\n"}, Reply::Ending::Complete);
        }
        Reply reply = Reply::json(200, to_compact_json(answer_for(request)));
        if (request["method"] == "initialize")
            reply.header("Mcp-Session-Id", "s-1");
        return reply;
    });
    auto backend = loop.run(McpProtocolBackend::connect_http(http_config(server), "t0k", "2025-11-25"));
    ASSERT_TRUE(backend) << backend.error().message();
    for (int round = 0; round < 2; ++round) {
        auto call = loop.run((*backend)->call_tool("echo", std::nullopt), 30s);
        ASSERT_TRUE(call) << call.error().message();
        EXPECT_EQ(mcp_result_to_string(*call), "echoed");
    }
    EXPECT_TRUE(pelunox::test::eventually([&] {
        std::lock_guard lock(mu);
        return gets >= 2;
    }, 20s));
    EXPECT_FALSE((*backend)->lost());
    EXPECT_TRUE(loop.run((*backend)->list_tools()));

    int initializes = 0;
    bool call_resumed = false, get_resumed = false;
    for (const auto& r : server.requests()) {
        if (r.method == "POST" && Json::parse(r.body).value("method", "") == "initialize")
            ++initializes;
        if (r.method != "GET")
            continue;
        EXPECT_EQ(r.header("Mcp-Session-Id"), "s-1");
        EXPECT_EQ(r.header("Authorization"), "Bearer t0k");
        call_resumed = call_resumed || r.header("Last-Event-ID") == "call-1";
        get_resumed = get_resumed || r.header("Last-Event-ID") == "get-1";
    }
    EXPECT_EQ(initializes, 1);
    EXPECT_TRUE(call_resumed);
    EXPECT_TRUE(get_resumed);
}

// Resuming a reply stream that never brings the answer gives up after a
// bounded number of tries; a server that forgets the session ends it.
TEST(StreamableHttp, ResumptionIsBoundedAndAForgottenSessionEndsIt)
{
    Loop loop;
    ScriptedServer server;
    std::atomic<int> resumes = 0;
    std::atomic<bool> forget = false;
    server.on_request([&](const Received& r) {
        if (forget)
            return Reply::text(404, "no such session");
        if (r.method == "GET") {
            if (r.header("Last-Event-ID")) {
                ++resumes;
                return event_stream({"retry: 1\n\n"}, Reply::Ending::Complete);
            }
            return Reply::text(405, "");
        }
        if (r.method != "POST")
            return Reply::text(200, "");
        Json request = Json::parse(r.body);
        if (!request.contains("id"))
            return Reply::text(202, "");
        if (request["method"] == "tools/call")
            return event_stream({"id: c\nretry: 1\ndata:\n\n"}, Reply::Ending::Complete);
        Reply reply = Reply::json(200, to_compact_json(answer_for(request)));
        if (request["method"] == "initialize")
            reply.header("Mcp-Session-Id", "s-2");
        return reply;
    });
    auto backend = loop.run(McpProtocolBackend::connect_http(http_config(server), std::nullopt, "2025-11-25"));
    ASSERT_TRUE(backend) << backend.error().message();
    auto call = loop.run((*backend)->call_tool("echo", std::nullopt), 30s);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), "call_tool 'echo' failed: the reply stream ended without an answer");
    EXPECT_EQ(resumes.load(), StreamableHttpTransport::kReplyResumes);
    EXPECT_FALSE((*backend)->lost());

    forget = true;
    auto gone = loop.run((*backend)->list_tools());
    ASSERT_FALSE(gone);
    EXPECT_EQ((*backend)->lost(), "the server ended the session (HTTP 404)");
}

}  // namespace
}  // namespace pelunox::mcp
