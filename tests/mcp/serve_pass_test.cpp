// The manager's start: serve connects the MCP servers configured as TOML
// files in the data folder in the background (the npm servers over stdio,
// the SDK test server over streamable HTTP and the legacy transport, and a
// server that never answers the handshake), while the API already answers.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <thread>

#include "api/serve.hpp"
#include "api/state.hpp"
#include "app/app_state.hpp"
#include "harness.hpp"
#include "http/client.hpp"
#include "mcp/manager.hpp"
#include "support/plugged_app.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

namespace asio = boost::asio;
using test::Loop;
using namespace std::chrono_literals;

std::string toml_list(const std::vector<std::string>& items)
{
    // dump() quotes and escapes each item as JSON, and TOML basic strings accept those escapes, so
    // a path with a quote or a backslash survives. Items "a" and "b" give ["a", "b"], and no items
    // give [].
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + nlohmann::json(items[i]).dump();
    return out + "]";
}

void write_stdio(const std::filesystem::path& dir, const McpServerConfig& c, const std::string& env = "")
{
    // The command must be set, as it is dereferenced unchecked. The name goes into the file name
    // alone. env comes last because a TOML table header such as [env] claims the keys after it,
    // and would swallow command and args.
    pelunox::test::write_text(dir / (c.name + ".toml"), "command = " + nlohmann::json(*c.command).dump() +
                                                            "\nargs = " + toml_list(c.args) + "\n" + env);
}

void write_remote(const std::filesystem::path& dir, const std::string& name, const std::string& type,
                  const std::string& url)
{
    pelunox::test::write_text(dir / (name + ".toml"),
                              "type = \"" + type + "\"\nurl = " + nlohmann::json(url).dump() + "\n");
}

// Every server connected or failed.
bool settled(const McpManager& m)
{
    // A server still connecting counts in neither sum, so the total falls short until the last one
    // is decided. Here that is 1 failed + 5 connected = 6 configured.
    size_t done = m.failed_servers().size();
    for (const auto& [name, status] : m.all_statuses())
        done += std::holds_alternative<McpServerStatus::Connected>(status.value);
    return done == m.server_count();
}

TEST(McpServePass, ServeConnectsEveryConfiguredServerInTheBackground)
{
    Loop loop;
    pelunox::test::TempDir dir;
    test::NodeTestServer node;
    const auto data = dir.path() / "data";
    const auto configs = data / "config/ai/mcp";
    const auto root = dir.path() / "files";
    pelunox::test::write_text(root / "note.txt", "hello from the folder");
    // canonical() fails on a path that does not exist, so the note is written first. The server's
    // argument and the later read use this same spelling of the folder.
    const std::string root_path = std::filesystem::canonical(root).string();

    // The "a_" puts this server first in name order, ahead of those that can connect.
    auto silent = test::scripted_config(Json{{"silent", Json::array({"initialize"})}});
    silent.name = "a_silent";
    write_stdio(configs, silent);
    write_stdio(configs, test::npm_server_config("files", "mcp-server-filesystem", {root_path}));
    // The file holds the placeholder itself, not the path. The variable has to be set before the
    // server is started, so it is defined before the app is built.
    write_stdio(configs, test::npm_server_config("memory", "mcp-server-memory"),
                "[env]\nMEMORY_FILE_PATH = \"${PELUNOX_TEST_MEMORY}\"\n");
    pelunox::test::ScopedEnv memory_path("PELUNOX_TEST_MEMORY", (dir.path() / "memory.jsonl").string());
    write_stdio(configs, test::npm_server_config("thinking", "mcp-server-sequential-thinking"));
    write_remote(configs, "web", "http", node.url("/mcp"));
    write_remote(configs, "legacy", "sse", node.url("/sse"));

    auto app = ::pelunox::test::plugged_app(data);
    McpManager& m = *app->mcp;
    // The names are known, in sorted order, before serve has run.
    EXPECT_EQ(m.server_names(),
              (std::vector<std::string>{"a_silent", "files", "legacy", "memory", "thinking", "web"}));
    // Set before serve starts, so that the silent server is given up after 3 s; the messages
    // checked below quote this number.
    m.set_connect_limit(3s);

    const uint16_t port = pelunox::test::free_port();
    auto state = api::ApiState::create(app, loop.executor());
    // Capturing begins before serve is spawned, so that no early status line is missed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto started = std::chrono::steady_clock::now();
    asio::co_spawn(loop.executor(), api::serve(state, {.host = "127.0.0.1", .port = port}), asio::detached);

    // The API answers while the first server still holds up the pass.
    auto health = [&]() -> asio::awaitable<int> {
        auto client_executor = co_await asio::this_coro::executor;
        http::Client client(client_executor, {.timeout = std::chrono::seconds(2)});
        http::Request request{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(port) + "/api/health"};
        auto reply = co_await client.fetch(std::move(request));
        // A failed fetch, as when the port is not listening yet, counts as 0, and the loop below
        // tries again.
        co_return reply ? reply->status : 0;
    };
    int status = 0;
    // Attempts start only in the first 2 s, less than the 3 s the silent server may take, so the
    // API cannot wait for that server first.
    while (status != 200 && std::chrono::steady_clock::now() - started < 2s)
        status = loop.run(health());
    EXPECT_EQ(status, 200);
    // No client for "files" yet: the API answered before the pass got that far.
    EXPECT_EQ(m.client("files"), nullptr);

    // The 90 s count from the same start as above. Running out is not reported here; the status
    // checks below then show which server is not connected.
    while (!settled(m) && std::chrono::steady_clock::now() - started < 90s)
        std::this_thread::sleep_for(50ms);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    // One copy of the statuses serves the checks below; at() throws if a server is missing from
    // it.
    auto statuses = m.all_statuses();
    EXPECT_EQ(statuses.at("a_silent").display(),
              "disconnected (MCP server 'a_silent': connection timed out after 3 s)");
    EXPECT_NE(err.find("mcp: server 'a_silent' failed to connect (transport stdio): MCP server 'a_silent': "
                       "connection timed out after 3 s"),
              std::string::npos)
        << err;
    for (const char* name : {"files", "memory", "thinking", "web", "legacy"}) {
        EXPECT_TRUE(std::holds_alternative<McpServerStatus::Connected>(statuses.at(name).value))
            << name << ": " << statuses.at(name).display();
        // A status line: on standard error, never among a command's output.
        EXPECT_NE(err.find(std::string("mcp: server '") + name + "' connected ("), std::string::npos) << err;
        EXPECT_EQ(out.find(std::string("mcp: server '") + name + "'"), std::string::npos) << out;
    }

    // What a turn is offered and can call.
    auto offered = m.all_tool_definitions();
    auto offers = [&](const std::string& name) {
        return std::any_of(offered->begin(), offered->end(), [&](const auto& d) { return d.name == name; });
    };
    // One tool from each connected server. The offered name is "mcp_", the server, "_" and the
    // tool: "mcp_files_read_text_file" is read_text_file of "files".
    for (const char* name : {"mcp_files_read_text_file", "mcp_memory_read_graph", "mcp_thinking_sequentialthinking",
                             "mcp_web_echo", "mcp_legacy_fail"})
        EXPECT_TRUE(offers(name)) << name;
    auto read = loop.run(m.call_tool("mcp_files_read_text_file", Json{{"path", root_path + "/note.txt"}}));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "hello from the folder");
    auto failed = loop.run(m.call_tool("mcp_legacy_fail", Json::object()));
    ASSERT_FALSE(failed);
    // The failing tool comes back as an error that carries its bare text, with no server or tool
    // name added.
    EXPECT_EQ(failed.error().message(), "boom");

    // Goes by configured name, so a_silent, which never connected, is passed to disconnect too.
    for (const auto& name : m.server_names())
        m.disconnect(name);
}

}  // namespace
}  // namespace pelunox::mcp
