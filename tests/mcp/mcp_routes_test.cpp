// The MCP endpoints over a real socket with three servers configured in the
// data directory: "Alpha" (the npm filesystem server over stdio), "alpha"
// (the npm memory server over stdio) and "beta" (the SDK test server over
// streamable HTTP). Listing order, tools, disconnect and reconnect, a dead
// server's status and error, and the OAuth sign-in of the test server's
// protected endpoint with the browser played by curl.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "api/api_fixture.hpp"
#include "harness.hpp"
#include "mcp/manager.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// As in the manager process, a write to a peer that has gone is an error,
// not a signal.
const bool kPipeSignalIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

void routes_write_stdio(const fs::path& dir, const McpServerConfig& c)
{
    std::string args = "[";
    for (size_t i = 0; i < c.args.size(); ++i)
        args += (i ? ", " : "") + Json(c.args[i]).dump();
    write_file(dir / (c.name + ".toml"), "command = " + Json(*c.command).dump() + "\nargs = " + args + "]\n");
}

void write_http(const fs::path& dir, const std::string& name, const std::string& url)
{
    write_file(dir / (name + ".toml"), "type = \"http\"\nurl = " + Json(url).dump() + "\n");
}

struct McpApi : ::testing::Test {
    pelunox::test::RoutedApi api;
    std::unique_ptr<test::NodeTestServer> node = std::make_unique<test::NodeTestServer>();
    fs::path configs = api.app->data_dir / "config" / "ai" / "mcp";
    fs::path root = api.app->data_dir / "shared-files";

    McpApi()
    {
        write_file(root / "note.txt", "hello");
        routes_write_stdio(configs,
                           test::npm_server_config("Alpha", "mcp-server-filesystem", {fs::canonical(root).string()}));
        auto memory = test::npm_server_config("alpha", "mcp-server-memory");
        routes_write_stdio(configs, memory);
        write_http(configs, "beta", node->url("/mcp"));
        api.app->mcp->reload_configs();
    }
    // The servers' sessions run on the test server's loop: end them while
    // that loop still runs (and before the HTTP server goes).
    ~McpApi() override
    {
        for (const auto& name : api.app->mcp->server_names())
            api.app->mcp->disconnect(name);
    }
    Json get(const std::string& target) { return call("GET", target); }
    Json call(const std::string& method, const std::string& target)
    {
        auto r = api.call(method, target);
        EXPECT_EQ(r.status, 200u) << method << " " << target << ": " << r.body;
        return Json::parse(r.body, nullptr, false);
    }
    static Json by_name(const Json& list, const std::string& name)
    {
        for (const auto& s : list["servers"])
            if (s["name"] == name)
                return s;
        return nullptr;
    }
};

TEST_F(McpApi, ListsToolsDisconnectsReconnectsAndReportsADeadServer)
{
    Json list = get("/api/mcp");
    ASSERT_EQ(list["servers"].size(), 3u) << list;
    std::vector<std::string> order;
    for (const auto& s : list["servers"]) {
        order.push_back(s["name"]);
        EXPECT_EQ(s["status"], "connected (" + s["tool_count"].dump() + " tools)") << s;
        EXPECT_EQ(s["tools"].size(), s["tool_count"].get<size_t>());
        EXPECT_EQ((std::vector<std::string>{s.begin().key()}), std::vector<std::string>{"name"});
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_TRUE(by_name(list, "Alpha")["tools"][0].get<std::string>().starts_with("mcp_Alpha_"));

    Json tools = get("/api/mcp/beta");
    EXPECT_EQ(tools["server"], "beta");
    EXPECT_EQ(tools["connected"], true);
    Json echo;
    for (const auto& t : tools["tools"])
        if (t["name"] == "mcp_beta_echo")
            echo = t;
    ASSERT_TRUE(echo.is_object()) << tools;
    EXPECT_EQ(echo["description"], "[MCP beta] Returns the text");
    EXPECT_TRUE(echo["parameters"].is_object());

    EXPECT_EQ(call("DELETE", "/api/mcp/alpha"), Json::parse(R"({"server": "alpha", "ok": true, "status": "disconnected"})"));
    Json after = by_name(get("/api/mcp"), "alpha");
    EXPECT_EQ(after["status"], "disconnected");
    EXPECT_EQ(after["tool_count"], 0);
    EXPECT_TRUE(after["tools"].empty());
    EXPECT_EQ(get("/api/mcp/alpha")["error"], "disconnected");
    EXPECT_EQ(call("POST", "/api/mcp/alpha/connect"), Json::parse(R"({"server": "alpha", "ok": true})"));
    EXPECT_EQ(get("/api/mcp/alpha")["connected"], true);

    // The HTTP server goes away: reconnecting fails and the list says why.
    node.reset();
    Json dead = call("POST", "/api/mcp/beta/connect");
    EXPECT_EQ(dead, Json::parse(R"({"server": "beta", "ok": false, "error": "MCP server 'beta' failed to connect"})"));
    Json beta = by_name(get("/api/mcp"), "beta");
    EXPECT_TRUE(beta["status"].get<std::string>().starts_with("disconnected (")) << beta;
    EXPECT_EQ(beta["tool_count"], 0);
    EXPECT_EQ(get("/api/mcp/beta")["error"], beta["status"]);
}

TEST_F(McpApi, UnknownNamesAndServersWithoutUrl)
{
    EXPECT_EQ(get("/api/mcp/ghost"),
              Json::parse(R"json({"server": "ghost", "connected": false, "error": "disconnected (not configured)"})json"));
    EXPECT_EQ(call("POST", "/api/mcp/ghost/connect"),
              Json::parse(R"({"server": "ghost", "ok": false, "error": "Unknown MCP server: ghost"})"));
    EXPECT_EQ(call("DELETE", "/api/mcp/ghost"), Json::parse(R"({"server": "ghost", "ok": true, "status": "disconnected"})"));
    for (const std::string name : {"alpha", "ghost"})
        EXPECT_EQ(call("POST", "/api/mcp/" + name + "/auth"),
                  (Json{{"ok", false},
                        {"error", "MCP server '" + name +
                                      "' has no URL configured (OAuth only applies to http/sse servers)"}}));
}

TEST_F(McpApi, SignInStoresTheTokenAndConnects)
{
    write_http(configs, "secure", node->url("/secure/mcp"));
    api.app->mcp->reload_configs();
    // The browser: follows the authorization redirect to the callback.
    pelunox::test::TempDir bin;
    write_file(bin.path() / "xdg-open", "#!/bin/sh\nexec curl -s -L -o /dev/null \"$1\"\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    pelunox::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    pelunox::test::ScopedEnv display("DISPLAY", ":0");

    Json signed_in = call("POST", "/api/mcp/secure/auth");
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    EXPECT_EQ(signed_in["server"], "secure");
    const fs::path token = signed_in["token_path"].get<std::string>();
    ASSERT_TRUE(fs::exists(token));
    Json stored = Json::parse(std::ifstream(token), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << token;
    EXPECT_FALSE(stored.value("access_token", "").empty()) << stored.dump();
    EXPECT_EQ(get("/api/mcp/secure")["connected"], true);
}

// Without a display the sign-in answers at once with the address; the user
// agent (curl here) follows it elsewhere and the callback connects the
// server in the background.
TEST_F(McpApi, WithoutADisplayTheSignInGivesTheAddressAndFinishesOnTheCallback)
{
    write_http(configs, "secure", node->url("/secure/mcp"));
    api.app->mcp->reload_configs();
    pelunox::test::ScopedEnv display("DISPLAY", std::nullopt);
    pelunox::test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    auto events = events::subscribe_global(api.app->events);

    Json pending = call("POST", "/api/mcp/secure/auth");
    ASSERT_EQ(pending["ok"], true) << pending;
    EXPECT_EQ(pending["pending"], true);
    const std::string url = pending.value("auth_url", "");
    ASSERT_TRUE(url.starts_with(node->url("/"))) << pending;
    EXPECT_EQ(get("/api/mcp/secure")["connected"], false);

    // What a browser sends to the callback port besides the redirect: a
    // connection it never uses, and a request for the page's icon. Neither
    // ends the sign-in.
    const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const size_t at = url.find(marker);
    ASSERT_NE(at, std::string::npos) << url;
    const std::string port = url.substr(at + marker.size(), url.find("%2F", at + marker.size()) - at - marker.size());
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket idle(io);
        idle.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))});
    }
    platform::SpawnOptions icon;
    icon.program = "curl";
    icon.args = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + port + "/favicon.ico"};
    auto icon_answer = platform::run_captured(icon, {.timeout = 30s});
    ASSERT_TRUE(icon_answer) << icon_answer.error().message();
    EXPECT_EQ(icon_answer->out.text(), "404");
    EXPECT_EQ(get("/api/mcp/secure")["connected"], false);

    ASSERT_TRUE(test::follow_like_a_browser(url));
    EXPECT_TRUE(pelunox::test::eventually([&] { return get("/api/mcp/secure")["connected"] == true; }, 30s));
    // The outcome is announced with the server's status.
    Json finished = test::next_event(events, "mcp.auth.finished");
    EXPECT_EQ(finished["server"], "secure");
    EXPECT_EQ(finished["ok"], true);
    EXPECT_EQ(finished["status"], "connected (7 tools)") << finished;
}

}  // namespace
}  // namespace pelunox::mcp
