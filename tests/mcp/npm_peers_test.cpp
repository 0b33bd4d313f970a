// Real MCP servers from npm: the stdio servers (filesystem, memory,
// sequential thinking) and our node test server on the SDK over streamable
// HTTP and the legacy transport. Each snapshot must equal what the SDK's own
// client lists on the same server.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "mcp/convert.hpp"
#include "mcp/protocol_backend.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::Loop;
using Backend = std::shared_ptr<McpProtocolBackend>;

// What the SDK's client lists: {"tools": [...], "resources": [...], "prompts": [...]}.
Json reference_listing(std::vector<std::string> target)
{
    // `target` becomes the script's arguments after "list": "http" and an address, or "stdio", a
    // command and its arguments.
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {test::kPeers + "/reference_client.mjs", "list"};
    o.args.insert(o.args.end(), target.begin(), target.end());
    auto r = platform::run_captured(o, {.timeout = 60s});
    // The tests run in this order because each needs the one before: the run must have succeeded
    // to have a status, and the status must exist to be asked for success. It throws because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    if (!r || !r->status || !r->status->success())
        throw std::runtime_error("the reference client failed: " + (r ? r->err.text() : r.error().message()));
    return Json::parse(r->out.text());
}

void expect_same_offer(const McpClientSnapshot& snap, const Json& reference)
{
    // The sizes are asserted before the loops index the reference. A failed ASSERT leaves only
    // this function, and the calling test goes on. Entries are compared by position, so the order
    // of the listing matters too.
    ASSERT_EQ(snap.tools.size(), reference["tools"].size());
    for (size_t i = 0; i < snap.tools.size(); ++i) {
        // The reference goes through the same conversion as the snapshot's type, so differences
        // left over come from what was listed and not from how it is represented.
        auto expected = convert_tool(reference["tools"][i]);
        EXPECT_EQ(snap.tools[i].name, expected.name);
        EXPECT_EQ(snap.tools[i].description, expected.description);
        // The SDK's client moves members of a schema around; the content
        // must be the same.
        EXPECT_EQ(nlohmann::json::parse(to_compact_json(snap.tools[i].input_schema)),
                  nlohmann::json::parse(to_compact_json(expected.input_schema)))
            << expected.name;
    }
    ASSERT_EQ(snap.resources.size(), reference["resources"].size());
    for (size_t i = 0; i < snap.resources.size(); ++i) {
        EXPECT_EQ(snap.resources[i].uri, reference["resources"][i]["uri"].get<std::string>());
        EXPECT_EQ(snap.resources[i].name, reference["resources"][i]["name"].get<std::string>());
    }
    ASSERT_EQ(snap.prompts.size(), reference["prompts"].size());
    for (size_t i = 0; i < snap.prompts.size(); ++i) {
        auto expected = convert_prompt(reference["prompts"][i]);
        EXPECT_EQ(snap.prompts[i].name, expected.name);
        EXPECT_EQ(snap.prompts[i].arguments.size(), expected.arguments.size());
    }
}

std::string text_of(const Result<CallToolResult>& r)
{
    // Errors are folded into the text, so one comparison covers both outcomes and a failure prints
    // its message.
    if (!r)
        return "error: " + r.error().message();
    return mcp_result_to_string(*r);
}

TEST(NpmStdioServers, SnapshotsMatchTheReferenceClientAndToolsAnswer)
{
    Loop loop;
    pelunox::test::TempDir dir;
    std::ofstream(dir.path() / "note.txt") << "hi";
    // The canonical path has its symbolic links resolved, so the directory the server is allowed
    // and the path asked for below are the same string even when the temporary directory is
    // reached through a link.
    std::string root = std::filesystem::canonical(dir.path()).string();
    struct Case {
        McpServerConfig config;
        std::string tool;
        Json arguments;
        std::string expect_in_answer;
    } cases[] = {
        {test::npm_server_config("files", "mcp-server-filesystem", {root}), "list_directory", Json{{"path", root}},
         "note.txt"},
        {test::npm_server_config("memory", "mcp-server-memory"), "read_graph", Json::object(), "entities"},
        {test::npm_server_config("thinking", "mcp-server-sequential-thinking"), "sequentialthinking",
         Json{{"thought", "first"}, {"thoughtNumber", 1}, {"totalThoughts", 1}, {"nextThoughtNeeded", false}},
         "thoughtNumber"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.config.name);
        // The memory server keeps its graph in a file; placing it in the temporary directory keeps
        // this run apart from graphs saved elsewhere.
        if (c.config.name == "memory")
            c.config.env["MEMORY_FILE_PATH"] = (dir.path() / "memory.jsonl").string();
        auto backend = loop.run(McpProtocolBackend::connect_stdio(c.config));
        ASSERT_TRUE(backend) << backend.error().message();
        auto snap = (*backend)->snapshot();
        ASSERT_TRUE(snap.server_info.has_value());
        EXPECT_FALSE(snap.server_info->name.empty());
        // The reference client starts a second process from the same command line, so its listing
        // does not share a session with the backend, which is still open.
        std::vector<std::string> target{"stdio", *c.config.command};
        target.insert(target.end(), c.config.args.begin(), c.config.args.end());
        expect_same_offer(snap, reference_listing(target));
        auto answer = text_of(loop.run((*backend)->call_tool(c.tool, c.arguments)));
        EXPECT_NE(answer.find(c.expect_in_answer), std::string::npos) << answer;
    }
}

TEST(NpmStdioServers, ReleaseLeavesNothingBehind)
{
    Loop loop;
    McpServerConfig c;
    c.name = "wrapped";
    c.command = "/bin/sh";
    // The shell starts sleep in the background and then exec replaces the shell with node, so
    // sleep is a child of the server's process. Ending just the process that was spawned would
    // leave it running. The unusual duration makes its command line easy to recognise.
    c.args = {"-c", "sleep 1234321 & exec node " + test::kPeers + "/node_modules/.bin/mcp-server-sequential-thinking"};
    auto backend = loop.run(McpProtocolBackend::connect_stdio(c));
    ASSERT_TRUE(backend) << backend.error().message();
    // This must be false: sleep has to be seen running first, or the check after the release would
    // pass without proving anything.
    EXPECT_FALSE(test::wait_gone("sleep 1234321", 100ms));
    // This resets the shared pointer inside the result, dropping the test's hold on the backend;
    // the release is what has to end the processes.
    backend->reset();
    EXPECT_TRUE(test::wait_gone("sleep 1234321", 15s));
    EXPECT_TRUE(test::wait_gone("mcp-server-sequential-thinking", 15s));
}

TEST(StdioOpening, ConfigurationAndEnvironment)
{
    Loop loop;
    McpServerConfig none;
    none.name = "bare";
    auto missing = loop.run(McpProtocolBackend::connect_stdio(none));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "MCP server 'bare' has no command configured");

    // The copy keeps the name "bare" and gains a command that does not exist, so the failure moves
    // from the configuration check to the spawn. Only the start of the message is compared, as
    // what follows depends on the system.
    McpServerConfig absent = none;
    absent.command = "/nonexistent/mcp-server";
    auto unstartable = loop.run(McpProtocolBackend::connect_stdio(absent));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().message().starts_with("MCP server 'bare': spawning stdio child process failed: "))
        << unstartable.error().message();

    // An env entry PATH replaces the child's PATH only.
    Json tools_page{{"result", Json{{"tools", Json::array()}}}};
    // The tool list is empty, yet call_tool("env") below still reaches the script: the call is
    // sent without looking the name up in the snapshot.
    auto config = test::scripted_config(Json{{"methods", {{"tools/list", {tools_page}}, {"tools/call", {"ENV"}}}}});
    config.env["PATH"] = "/opt/mcp-only/bin:/usr/bin:/bin";
    // The value is copied into a string before the connection, so the last check compares against
    // the old text and not against whatever the environment holds by then.
    std::string parent_path = std::getenv("PATH");
    auto backend = loop.run(McpProtocolBackend::connect_stdio(config));
    ASSERT_TRUE(backend) << backend.error().message();
    auto env = Json::parse(text_of(loop.run((*backend)->call_tool("env", std::nullopt))));
    EXPECT_EQ(env["PATH"], "/opt/mcp-only/bin:/usr/bin:/bin");
    // HOME is not in config.env, so it shows that the entries are laid over the inherited
    // environment and do not replace it.
    EXPECT_EQ(env["HOME"], std::getenv("HOME"));
    EXPECT_EQ(std::getenv("PATH"), parent_path);
}

class NodeTestServerSession : public ::testing::Test {
protected:
    // Both openers throw on failure because they return a value; gtest reports the exception as a
    // failure of the test.
    Backend open_http()
    {
        McpServerConfig c;
        c.name = "node-http";
        c.type = "http";
        c.url = server.url("/mcp");
        auto b = loop.run(McpProtocolBackend::connect_http(c, std::nullopt, "2025-11-25"));
        if (!b)
            throw std::runtime_error(b.error().message());
        return *b;
    }
    Backend open_legacy()
    {
        McpServerConfig c;
        c.name = "node-sse";
        c.type = "sse";
        c.url = server.url("/sse");
        auto b = loop.run(McpProtocolBackend::connect_legacy_sse(c, std::nullopt));
        if (!b)
            throw std::runtime_error(b.error().message());
        return *b;
    }

    // Members are destroyed in reverse order, so the server goes first and the loop last. Backends
    // are locals of the tests and are released before either.
    Loop loop;
    test::NodeTestServer server;
};

TEST_F(NodeTestServerSession, StreamableHttpSnapshotMatchesTheReferenceClient)
{
    auto backend = open_http();
    auto snap = backend->snapshot();
    ASSERT_TRUE(snap.server_info.has_value());
    EXPECT_EQ(snap.server_info->name, "pelunox-test-server");
    EXPECT_EQ(snap.instructions, "Test server of the mcp module.");
    EXPECT_TRUE(snap.capabilities.logging.has_value());
    expect_same_offer(snap, reference_listing({"http", server.url("/mcp")}));
}

TEST_F(NodeTestServerSession, EveryKindOfAnswerOverBothHttpTransports)
{
    // Both sessions are opened before the first pass and held by the braced list, so the second
    // stays open while the first is in use.
    for (auto backend : {open_http(), open_legacy()}) {
        SCOPED_TRACE(backend->snapshot().server_name);
        // The two bytes C3 A9 are one character in UTF-8, so this also checks that text outside
        // ASCII survives both directions.
        EXPECT_EQ(text_of(loop.run(backend->call_tool("echo", Json{{"text", "hi \xC3\xA9"}}))), "hi \xC3\xA9");
        auto image = loop.run(backend->call_tool("image", std::nullopt));
        ASSERT_TRUE(image);
        EXPECT_EQ(std::get<McpContent::Image>(image->content.at(0).value).mime_type, "image/png");
        auto failed = loop.run(backend->call_tool("fail", std::nullopt));
        // A tool that fails is still an answer: the result is present with is_error set, and its
        // text is the tool's own message. Only a failed request would leave the result empty.
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->is_error);
        EXPECT_EQ(text_of(failed), "boom");
        EXPECT_EQ(text_of(loop.run(backend->call_tool("structured", std::nullopt))), R"({"n":7})");
        auto unknown = loop.run(backend->call_tool("no_such_tool", std::nullopt));
        // An unknown tool may be refused as a protocol error or as a result marked as an error,
        // and both are accepted.
        EXPECT_TRUE(!unknown || unknown->is_error);

        auto resource = loop.run(backend->read_resource("test://hello"));
        ASSERT_TRUE(resource) << resource.error().message();
        EXPECT_EQ(resource->text, "hello world");
        auto prompt = loop.run(backend->get_prompt("greet", std::map<std::string, std::string>{{"name", "Ada"}}));
        ASSERT_TRUE(prompt) << prompt.error().message();
        EXPECT_EQ(std::get<PromptMessageContent::Text>(prompt->messages.at(0).content.value).text, "Hello, Ada!");

        // Here the server sends requests back while its own call is pending. The client answers
        // the ping, gives an empty list of roots and refuses sampling with -32601, JSON-RPC's code
        // for an unknown method. A client that could not answer during a call would hang here.
        EXPECT_EQ(text_of(loop.run(backend->call_tool("ask_client", std::nullopt))),
                  "ping ok\nroots []\nsampling error -32601");
    }
}

TEST_F(NodeTestServerSession, NotificationsReachASubscriber)
{
    for (auto backend : {open_http(), open_legacy()}) {
        SCOPED_TRACE(backend->snapshot().server_name);
        // The subscription comes before the call that triggers the notifications, so the stream is
        // in place when they arrive.
        auto stream = backend->subscribe_to_notifications();
        EXPECT_EQ(text_of(loop.run(backend->call_tool("notify", std::nullopt))), "sent");
        // A set ignores the order of arrival. Exactly three items are read, so a repeated
        // notification would leave the set one short and fail the comparison.
        std::set<std::string> methods;
        for (int i = 0; i < 3; ++i) {
            auto item = loop.run(stream.next(), 10s);
            // There are two layers to check before the item is read: the wait may fail, and the
            // stream may yield an empty value.
            ASSERT_TRUE(item && *item);
            methods.insert((**item)["method"].get<std::string>());
            if ((**item)["method"] == "notifications/resources/updated") {
                EXPECT_EQ(to_compact_json((**item)["params"]), R"({"uri":"test://hello"})");
            }
        }
        EXPECT_EQ(methods, (std::set<std::string>{"notifications/tools/list_changed", "notifications/resources/updated",
                                                  "notifications/prompts/list_changed"}));
    }
}

TEST_F(NodeTestServerSession, SeveralCallsInFlightOnOneSession)
{
    for (auto backend : {open_http(), open_legacy()}) {
        SCOPED_TRACE(backend->snapshot().server_name);
        // The lambda captures by reference, so it and the backend must outlive the coroutine;
        // loop.run finishes it within this pass.
        auto together = [&]() -> asio::awaitable<std::vector<std::string>> {
            using namespace asio::experimental::awaitable_operators;
            auto call = [&](int i) -> asio::awaitable<std::string> {
                Json args = Json::object();
                // The delays are 800, 700 and 600 ms for calls 0, 1 and 2, so the last call sent
                // is due first. Answers handed out in order of arrival would then reach the wrong
                // callers.
                args["ms"] = 800 - 100 * i;
                args["text"] = "answer " + std::to_string(i);
                co_return text_of(co_await backend->call_tool("slow", std::move(args)));
            };
            // The && operator runs the calls together and gives their results in the order
            // written, whichever finishes first.
            auto [a, b, c] = co_await (call(0) && call(1) && call(2));
            co_return std::vector<std::string>{a, b, c};
        };
        auto start = std::chrono::steady_clock::now();
        auto answers = loop.run(together());
        EXPECT_EQ(answers, (std::vector<std::string>{"answer 0", "answer 1", "answer 2"}));
        // Together the calls need about 800 ms, the longest delay, which leaves roughly 1000 ms
        // for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);  // one after another takes 2100 ms
    }
}

}  // namespace
}  // namespace pelunox::mcp
