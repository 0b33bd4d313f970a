// The MCP manager against real servers configured as TOML files: the npm
// stdio servers, the SDK test server over both HTTP transports and scripted
// stdio servers; the connection pass, statuses, listings, routing of
// offered names, reconnecting by name and interrupting a call.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "harness.hpp"
#include "mcp/manager.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

using namespace std::chrono_literals;
using test::Loop;

// JSON's string escapes are also valid in a TOML basic string, so dump() yields a quoted value
// that needs no further escaping. write_config uses it for the keys of [env] too, which lets a key
// hold characters a bare TOML key could not.
std::string toml_string(const std::string& s) { return nlohmann::json(s).dump(); }

// The configuration as the TOML file a user would write.
void write_config(const std::filesystem::path& dir, const std::string& file, const McpServerConfig& c)
{
    std::string text = "name = " + toml_string(c.name) + "\ntype = " + toml_string(c.type) + "\n";
    // Command and url are written only when set, so a config without them produces a file without
    // the key. The "bare" server of the first test depends on that to reach the "no command
    // configured" failure.
    if (c.command)
        text += "command = " + toml_string(*c.command) + "\n";
    if (c.url)
        text += "url = " + toml_string(*c.url) + "\n";
    text += "args = [";
    for (size_t i = 0; i < c.args.size(); ++i)
        text += (i ? ", " : "") + toml_string(c.args[i]);
    // The table header has to come after all the top-level keys: in TOML, whatever follows [env]
    // belongs to it, so a later "args" would be read as an environment variable.
    text += "]\n[env]\n";
    for (auto& [k, v] : c.env)
        text += toml_string(k) + " = " + toml_string(v) + "\n";
    pelunox::test::write_text(dir / file, text);
}

// The type is passed through as given, so a test can also write one the manager does not support.
McpServerConfig remote_config(const std::string& name, const std::string& type, const std::string& url)
{
    McpServerConfig c;
    c.name = name;
    c.type = type;
    c.url = url;
    return c;
}

// A scripted server offering `tools`; every call answers `answer`.
McpServerConfig scripted_tools(const std::string& name, std::vector<std::string> tools, const std::string& answer,
                               const std::string& record)
{
    // Starting from an explicit array makes an empty `tools` go out as [] and not as null, which
    // the "connected (0 tools)" case needs.
    Json listed = Json::array();
    for (auto& t : tools)
        listed.push_back({{"name", t}, {"inputSchema", {{"type", "object"}}}});
    // The reply to tools/call does not depend on the tool's name, so a tool that was never listed
    // is answered as well. The routing test uses this to see where a name that was not offered
    // ends up.
    Json script = {{"methods",
                    {{"tools/list", Json::array({{{"result", {{"tools", listed}}}}})},
                     {"tools/call", Json::array({{{"result", {{"content", Json::array({{{"type", "text"},
                                                                                         {"text", answer}}})}}}}})}}}};
    auto c = test::scripted_config(script, record);
    c.name = name;
    return c;
}

std::string display(const McpManager& m, const std::string& name) { return m.server_status(name).display(); }

TEST(McpManager, StatusesBeforeAndAfterThePass)
{
    Loop loop;
    pelunox::test::TempDir dir;
    // The directory is never created: loading from a missing one gives a manager with no servers.
    McpManager empty(dir.path() / "absent");
    empty.reload_configs();
    EXPECT_EQ(empty.server_count(), 0u);
    EXPECT_TRUE(empty.all_statuses().empty());
    EXPECT_EQ(display(empty, "x"), "disconnected (not configured)");

    auto d = dir.path() / "mcp";
    // Transport types are matched by case, so "HTTP" fails on the type itself and nothing has to
    // listen at the address.
    write_config(d, "a.toml", remote_config("upper", "HTTP", "http://127.0.0.1:1/"));
    // With only the name set, the server falls to the default type, which needs a command and has
    // none.
    McpServerConfig no_command;
    no_command.name = "bare";
    write_config(d, "b.toml", no_command);
    write_config(d, "c.toml", scripted_tools("one", {"t"}, "x", ""));
    write_config(d, "d.toml", scripted_tools("none", {}, "x", ""));
    McpManager m(d);
    m.reload_configs();
    // The order follows the server names, not the files: "upper" stands in a.toml and still comes
    // last.
    EXPECT_EQ(m.server_names(), (std::vector<std::string>{"bare", "none", "one", "upper"}));
    // Before any try the status carries no reason; the parentheses appear only once there is
    // something to explain.
    EXPECT_EQ(display(m, "one"), "disconnected");

    // The pass reports failed servers on stderr and returns no error of its own, so the capture
    // has to start before it.
    testing::internal::CaptureStderr();
    loop.run(m.ensure_connected());
    std::string err = testing::internal::GetCapturedStderr();
    struct Case {
        const char* name;
        const char* shown;
    };
    for (auto [name, shown] : std::vector<Case>{
             {"upper", "disconnected (MCP server 'upper': unsupported transport type 'HTTP')"},
             {"bare", "disconnected (MCP server 'bare' has no command configured)"},
             {"one", "connected (1 tool)"},
             {"none", "connected (0 tools)"},
             {"gone", "disconnected (not configured)"}})
        EXPECT_EQ(display(m, name), shown) << name;
    EXPECT_NE(err.find("mcp: server 'upper' failed to connect (transport HTTP): MCP server 'upper': unsupported "
                       "transport type 'HTTP'\n"),
              std::string::npos)
        << err;
    // Asking for the status of "gone" above did not add an entry: the four are the configured
    // servers.
    EXPECT_EQ(m.all_statuses().size(), 4u);
    EXPECT_EQ(m.failed_servers().size(), 2u);

    // The pass runs once in the life of the manager.
    loop.run(m.ensure_connected());
    EXPECT_EQ(m.failed_servers().size(), 2u);

    m.disconnect("one");
    EXPECT_EQ(display(m, "one"), "disconnected");
    // "none" is still connected but has no tools, so the single tool of "one" was the whole offer.
    EXPECT_TRUE(m.all_tool_definitions()->empty());
    // Connecting by name works after the pass has been used up, and also after a deliberate
    // disconnect.
    ASSERT_TRUE(loop.run(m.connect_named("one")));
    EXPECT_EQ(display(m, "one"), "connected (1 tool)");
    auto unknown = loop.run(m.connect_named("nope"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown MCP server: nope");
    // The failed try reports on stderr again. The text is dropped here, but the capture must still
    // be ended, since only one can be active at a time.
    testing::internal::CaptureStderr();
    auto failed = loop.run(m.connect_named("bare"));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "MCP server 'bare' failed to connect");
    EXPECT_EQ(m.failed_servers().size(), 2u);  // the old failure of "bare" was replaced
}

// Offered names have the form mcp_server_tool, so "git" with "hub_list" and "git_hub" with "list"
// both come to mcp_git_hub_list. The later server's tool gets the suffix _2, and calls must still
// reach the right server under the tool's own name.
TEST(McpManager, RoutesOfferedNames)
{
    Loop loop;
    pelunox::test::TempDir dir;
    auto d = dir.path() / "mcp";
    // Each server keeps its own record, which shows which of the two a call really reached.
    const auto git_record = (dir.path() / "git.jsonl").string();
    const auto hub_record = (dir.path() / "hub.jsonl").string();
    write_config(d, "git.toml", scripted_tools("git", {"hub_list", "get-data"}, "from git", git_record));
    write_config(d, "git_hub.toml", scripted_tools("git_hub", {"list"}, "from git_hub", hub_record));
    McpManager m(d);
    m.reload_configs();
    loop.run(m.ensure_connected());

    std::vector<std::string> offered;
    for (auto& def : *m.all_tool_definitions())
        offered.push_back(def.name);
    // Tools keep the order in which their server lists them, and the hyphen of "get-data" becomes
    // an underscore in the offered name.
    EXPECT_EQ(offered, (std::vector<std::string>{"mcp_git_hub_list", "mcp_git_get_data", "mcp_git_hub_list_2"}));
    // Each server's listing shows the names its tools are offered under,
    // not the ones the server alone would give them.
    auto names_of = [&](const std::string& server) {
        std::vector<std::string> out;
        for (auto& def : m.offered_tools(server))
            out.push_back(def.name);
        return out;
    };
    EXPECT_EQ(names_of("git"), (std::vector<std::string>{"mcp_git_hub_list", "mcp_git_get_data"}));
    EXPECT_EQ(names_of("git_hub"), (std::vector<std::string>{"mcp_git_hub_list_2"}));

    // Reads the name the server itself received, from the last message it recorded, so it has to
    // run right after the call in question. With nothing recorded it gives a null value, which
    // equals none of the expected names.
    auto last_tool = [](const std::string& record) {
        auto lines = test::recorded(record);
        return lines.empty() ? Json() : lines.back()["params"]["name"];
    };
    struct Case {
        const char* called;
        const char* answer;  // empty: an error
        const char* record;
        const char* sent;
    };
    // For the last case both prefixes fit: "git" would be sent "hub_other", "git_hub" is sent
    // "other". The longer server name wins.
    for (auto [called, answer, record, sent] : std::vector<Case>{
             {"mcp_git_hub_list", "from git", "git", "hub_list"},
             {"mcp_git_hub_list_2", "from git_hub", "hub", "list"},
             {"mcp_git_get_data", "from git", "git", "get-data"},
             {"mcp_git_hub_other", "from git_hub", "hub", "other"},  // not offered: the longest prefix
         }) {
        auto text = loop.run(m.call_tool(called, Json::object()));
        ASSERT_TRUE(text) << called << ": " << text.error().message();
        EXPECT_EQ(*text, answer) << called;
        EXPECT_EQ(last_tool(std::string(record) == "git" ? git_record : hub_record), sent) << called;
    }
    auto none = loop.run(m.call_tool("mcp_none_x", std::nullopt));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No MCP server found for tool 'mcp_none_x'. Connected servers: [git, git_hub]");
    m.disconnect("git_hub");
    // A server disconnected on purpose takes no part in the prefix match, though it is still
    // configured.
    auto unconnected = loop.run(m.call_tool("mcp_git_hub_list_2", std::nullopt));
    ASSERT_TRUE(unconnected);  // now only "git" matches by prefix: tool "hub_list_2"
    EXPECT_EQ(last_tool(git_record), "hub_list_2");
}

// The process of a connected server is killed: the server reads
// "disconnected" with the reason, its tools leave the offer, and the next
// call of one of them connects it again.
TEST(McpManager, AServerThatDiedIsDroppedAndComesBackOnItsNextUse)
{
    Loop loop;
    pelunox::test::TempDir dir;
    auto d = dir.path() / "mcp";
    const auto record = (dir.path() / "mortal.jsonl").string();
    write_config(d, "mortal.toml", scripted_tools("mortal", {"t"}, "alive", record));
    McpManager m(d);
    m.reload_configs();
    ASSERT_TRUE(loop.run(m.connect_named("mortal")));
    ASSERT_EQ(m.all_tool_definitions()->size(), 1u);

    // The record path also serves to find the server's process.
    std::optional<pid_t> pid = test::pid_with(record);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    // No call is made here: the manager has to notice the death by itself, so the status is
    // polled. The opening parenthesis matters, as a deliberate disconnect reads plain
    // "disconnected".
    EXPECT_TRUE(pelunox::test::eventually([&] { return display(m, "mortal").starts_with("disconnected ("); }, 20s))
        << display(m, "mortal");
    EXPECT_NE(display(m, "mortal").find("mortal"), std::string::npos) << display(m, "mortal");
    EXPECT_TRUE(m.all_tool_definitions()->empty());
    EXPECT_FALSE(m.client("mortal"));

    // The tool has left the listing, yet its name still leads to the lost server.
    auto again = loop.run(m.call_tool("mcp_mortal_t", Json::object()));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, "alive");
    EXPECT_EQ(display(m, "mortal"), "connected (1 tool)");
    int initializes = 0;
    for (const auto& line : test::recorded(record))
        initializes += line.value("method", "") == "initialize";
    // Both processes write to the same record: one handshake from connect_named, one from the call
    // that brought the server back.
    EXPECT_EQ(initializes, 2);
}

// A lost server is tried again with a doubling pause between tries: a try
// that hangs reads "reconnecting (attempt N)" and counts as failed when the
// wait is over, a wait shorter than the pause makes no try at all, and a
// longer one waits out the pause and brings the server back.
TEST(McpManager, ALostServerIsTriedAgainWithABackoff)
{
    Loop loop;
    pelunox::test::TempDir dir;
    auto d = dir.path() / "mcp";
    const auto record = (dir.path() / "mortal.jsonl").string();
    const auto good = scripted_tools("mortal", {"t"}, "alive", record);
    write_config(d, "mortal.toml", good);
    McpManager m(d);
    m.reload_configs();
    ASSERT_TRUE(loop.run(m.connect_named("mortal")));
    // Counts the handshakes over all processes started with this record, and so the tries that got
    // as far as the server.
    auto initializes = [&] {
        int n = 0;
        for (const auto& line : test::recorded(record))
            n += line.value("method", "") == "initialize";
        return n;
    };
    std::optional<pid_t> pid = test::pid_with(record);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // The loss must be noticed before the config is swapped, or revive_lost would have no lost
    // server to try.
    ASSERT_TRUE(pelunox::test::eventually([&] { return !m.client("mortal"); }, 20s));

    // The server now hangs in its handshake.
    auto hanging = test::scripted_config(Json{{"silent", Json::array({"initialize"})}}, record);
    // Name, file and record stay the same, so this replaces the lost server's config and the count
    // of handshakes goes on.
    hanging.name = "mortal";
    write_config(d, "mortal.toml", hanging);
    m.reload_configs();
    // The try runs on a thread of its own because the status has to be read while it hangs.
    // Without launch::async the work could be deferred until get(), and "reconnecting" would never
    // be seen.
    auto first = std::async(std::launch::async, [&] { loop.run(m.revive_lost(800ms)); });
    EXPECT_TRUE(pelunox::test::eventually([&] { return display(m, "mortal") == "reconnecting (attempt 1)"; }, 5s))
        << display(m, "mortal");
    first.get();
    EXPECT_EQ(display(m, "mortal").rfind("disconnected (", 0), 0u) << display(m, "mortal");
    // One handshake from the first connect and one from the hanging try, which is recorded
    // although it is never answered.
    EXPECT_EQ(initializes(), 2);

    // Within the pause after the failed try: nothing is tried.
    auto started = std::chrono::steady_clock::now();
    loop.run(m.revive_lost(50ms));
    // The call also returns early: it does not sit out a pause it cannot finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(initializes(), 2);
    EXPECT_TRUE(m.all_tool_definitions()->empty());

    // The server answers again; the wait covers the pause.
    write_config(d, "mortal.toml", good);
    m.reload_configs();
    loop.run(m.revive_lost(5s));
    EXPECT_EQ(display(m, "mortal"), "connected (1 tool)");
    // One more than before: the first try after the pause succeeded.
    EXPECT_EQ(initializes(), 3);
    EXPECT_EQ(m.all_tool_definitions()->size(), 1u);

    // A server disconnected on purpose is not brought back.
    m.disconnect("mortal");
    loop.run(m.revive_lost(1s));
    EXPECT_FALSE(m.client("mortal"));
    EXPECT_EQ(initializes(), 3);
}

// A restarted HTTP server refuses the old session. A call that meets the
// refusal before anything else noticed the restart is sent once more on a
// new session; the old session is not used again.
TEST(McpManager, ACallThatMeetsARestartedHttpServerIsSentOnceMore)
{
    Loop loop;
    pelunox::test::TempDir dir;
    test::NodeTestServer node;
    auto d = dir.path() / "mcp";
    write_config(d, "web.toml", remote_config("web", "http", node.url("/mcp")));
    McpManager m(d);
    m.reload_configs();
    ASSERT_TRUE(loop.run(m.connect_named("web")));
    // Kept for the comparison below: sending again on the same client would leave the two equal.
    auto before = m.client("web");
    ASSERT_TRUE(before);
    node.restart();
    // Nothing waits between the restart and this call, so the call itself is what meets the
    // refusal.
    auto r = loop.run(m.call_tool("mcp_web_echo", Json{{"text", "still here"}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "still here");
    EXPECT_NE(m.client("web"), before);
    EXPECT_EQ(display(m, "web"), "connected (7 tools)");
}

TEST(McpManager, ConnectsNpmAndHttpServersFromTomlFiles)
{
    Loop loop;
    pelunox::test::TempDir dir;
    test::NodeTestServer node;
    auto d = dir.path() / "config/ai/mcp";
    auto root = dir.path() / "files";
    std::filesystem::create_directories(root);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any server reads it.
    std::ofstream(root / "note.txt") << "hello from the folder";
    // Resolves symbolic links in the temporary path, so the folder given to the server and the
    // path asked for later are spelled alike. The folder must exist by now, or canonical() throws.
    const std::string root_path = std::filesystem::canonical(root).string();

    // This server never answers its handshake, so only the connect limit set below ends the try,
    // and the other five must connect regardless.
    auto silent = test::scripted_config(Json{{"silent", Json::array({"initialize"})}});
    silent.name = "a_silent";
    write_config(d, "a_silent.toml", silent);
    write_config(d, "files.toml", test::npm_server_config("files", "mcp-server-filesystem", {root_path}));
    auto memory = test::npm_server_config("memory", "mcp-server-memory");
    // The file holds the placeholder literally; the manager has to fill it in from the
    // environment.
    memory.env["MEMORY_FILE_PATH"] = "${PELUNOX_TEST_MEMORY}";
    write_config(d, "memory.toml", memory);
    // Set before the configs are loaded and kept until the test ends, which covers both loading
    // and connecting.
    pelunox::test::ScopedEnv memory_path("PELUNOX_TEST_MEMORY", (dir.path() / "memory.jsonl").string());
    write_config(d, "thinking.toml", test::npm_server_config("thinking", "mcp-server-sequential-thinking"));
    write_config(d, "web.toml", remote_config("web", "http", node.url("/mcp")));
    write_config(d, "legacy.toml", remote_config("legacy", "sse", node.url("/sse")));

    McpManager m(d);
    m.reload_configs();
    // Must precede the pass; the 3 s return in the timeout message of "a_silent".
    m.set_connect_limit(3s);
    testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    loop.run(m.ensure_connected(), 120s);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    auto statuses = m.all_statuses();
    // Fatal on a mismatch, because at() below throws for a missing name.
    ASSERT_EQ(statuses.size(), 6u);
    EXPECT_EQ(statuses.at("a_silent").display(), "disconnected (MCP server 'a_silent': connection timed out after 3 s)");
    // Only the state is compared, as the number of tools is up to the npm packages.
    for (const char* name : {"files", "memory", "thinking", "web", "legacy"})
        EXPECT_TRUE(std::holds_alternative<McpServerStatus::Connected>(statuses.at(name).value))
            << name << ": " << statuses.at(name).display();

    auto call = [&](const std::string& name, Json args) { return loop.run(m.call_tool(name, std::move(args))); };
    auto read = call("mcp_files_read_text_file", Json{{"path", root_path + "/note.txt"}});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "hello from the folder");
    auto created = call("mcp_memory_create_entities",
                        Json{{"entities", Json::array({{{"name", "Ada"},
                                                        {"entityType", "person"},
                                                        {"observations", Json::array({"writes programs"})}}})}});
    ASSERT_TRUE(created) << created.error().message();
    // Reads back what the previous call stored, so both calls have to reach the same memory.
    auto graph = call("mcp_memory_read_graph", Json::object());
    ASSERT_TRUE(graph);
    EXPECT_NE(graph->find("writes programs"), std::string::npos) << *graph;
    auto echo = call("mcp_web_echo", Json{{"text", "hi"}});
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, "hi");
    auto boom = call("mcp_legacy_fail", Json::object());
    ASSERT_FALSE(boom);
    // A tool's own failure comes back as an error with the tool's text, without a prefix.
    EXPECT_EQ(boom.error().message(), "boom");

    bool listed_greet = false;
    // "web" and "legacy" are the same test server over two transports, so the prompt's name alone
    // would not tell whose entry it is; the "server" field does.
    for (auto& p : m.list_all_prompts())
        listed_greet |= p["name"] == "greet" && p["server"] == "web";
    EXPECT_TRUE(listed_greet);
    bool listed_hello = false;
    for (auto& r : m.list_all_resources())
        listed_hello |= r["uri"] == "test://hello" && r["server"] == "legacy";
    EXPECT_TRUE(listed_hello);

    // An interrupted call ends at once.
    CancelToken interrupt;
    // The 300 ms let the call get under way first. The thread refers to the local token and is
    // joined before the first ASSERT, since returning with a joinable thread would end the
    // program.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        interrupt.cancel();
    });
    started = std::chrono::steady_clock::now();
    auto slow = loop.run(m.call_tool("mcp_web_slow", Json{{"ms", 20000}, {"text", "late"}}, interrupt));
    stopper.join();
    // The tool would take 20 s, so finishing within 5 s shows that the interrupt ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "MCP tool 'mcp_web_slow' was interrupted");

    m.disconnect("files");
    EXPECT_EQ(m.server_status("files").display(), "disconnected");
    ASSERT_TRUE(loop.run(m.connect_named("files")));
    // The reconnected server was started with the same folder argument, so the same path is
    // readable again.
    EXPECT_TRUE(call("mcp_files_read_text_file", Json{{"path", root_path + "/note.txt"}}));
}

}  // namespace
}  // namespace pelunox::mcp
