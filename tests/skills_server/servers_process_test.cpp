// The real executable stops every child it started when it ends: Ctrl-C of
// the web role, the shutdown route of the manager, a reset, a termination
// request and a SIGKILL. Each run boots an external python3 skill server, an
// embedded endpoint server, a python3 plugin service and an MCP server over
// standard input and output, started the way wrapper scripts start one (a
// shell that leaves a child of its own running and execs the server) from
// its data directory; afterwards no process of the data directory is left,
// nor the MCP server's own child, and the ports are free. A manager killed
// outright takes its children and theirs with it within 2 s, so the next
// manager finds nothing to stop and each still runs once.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <initializer_list>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "local_http.hpp"
#include "platform/process.hpp"
#include "protect/protect.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServersOfAProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::path skills = tmp_.path() / "config" / "ai" / "skills";
        test::write_text(skills / "ext" / "SKILL.md", "---\nname: ext\nserver: skill_server.py\n---\n");
        fs::copy_file(std::string(SKILLS_SERVER_PEERS_DIR) + "/skill_server.py", skills / "ext" / "skill_server.py");
        test::write_text(skills / "ext" / "mode", "ok");
        test::write_text(skills / "state.json", R"({"ext":{"status":"installed"}})");
        test::write_text(skills / "emb" / "SKILL.md", "---\nname: emb\n---\n");
        test::write_text(skills / "emb" / "server" / "endpoints" / "e.js", "return 1;");
        fs::create_directories(tmp_.path() / "no-catalogue");
        // A plugin service (python3), set up already.
        fs::path svc = tmp_.path() / "config" / "plugins" / "svc";
        test::write_text(svc / ".claude-plugin" / "plugin.json",
                         R"({"name":"svc","version":"1.0.0","pelunox":{"runtime":{"type":"python","entry":"service.py"}}})");
        fs::copy_file(std::string(PLUGIN_FIXTURES_DIR) + "/service.py", svc / "service.py");
        test::write_text(svc / "setup.sh", "true\n");
        port_ = test::free_port();
        // An MCP server whose shell leaves a child behind it.
        fs::path mcp = tmp_.path() / "config" / "ai" / "mcp";
        fs::create_directories(mcp);
        fs::copy_file(std::string(MCP_PEERS_DIR) + "/scripted_stdio.py", mcp / "scripted_stdio.py");
        test::write_text(
            mcp / "tree.sh",
            fmt::format(
                "{} &\nexec python3 {} '{{\"methods\":{{\"tools/list\":[{{\"result\":{{\"tools\":[]}}}}]}}}}'\n",
                mcp_child(), (mcp / "scripted_stdio.py").string()));
        test::write_text(mcp / "tree.toml",
                         fmt::format("command = \"sh\"\nargs = [\"{}\"]\n", (mcp / "tree.sh").string()));
    }

    // The MCP server's own child: a sleep told apart by its length.
    std::string mcp_child() const { return fmt::format("sleep {}", 300000 + port_); }
    size_t mcp_servers() const { return count_running({"scripted_stdio.py", (tmp_.path() / "config").string()}); }

    // Whether every process of the data directory, and the MCP server's
    // child, is gone within `limit`.
    bool all_gone_within(std::chrono::milliseconds limit) const
    {
        auto left = [&] {
            for (const auto& cmd : test::running_command_lines())
                if (cmd.find(tmp_.path().string() + "/config") != std::string::npos ||
                    cmd.find(mcp_child()) != std::string::npos)
                    return true;
            return false;
        };
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(20ms))
            if (!left())
                return true;
        return !left();
    }
    void expect_all_gone_within(std::chrono::milliseconds limit) const
    {
        EXPECT_TRUE(all_gone_within(limit));
        for (const auto& cmd : test::running_command_lines()) {
            EXPECT_EQ(cmd.find(tmp_.path().string() + "/config"), std::string::npos) << cmd;
            EXPECT_EQ(cmd.find(mcp_child()), std::string::npos) << cmd;
        }
    }

    // Every child of the manager runs, the MCP server's own child too.
    void all_running()
    {
        ASSERT_EQ(boot_ports().size(), 2u);
        ASSERT_TRUE(plugin_started());
        ASSERT_TRUE(test::eventually([&] { return mcp_servers() == 1 && count_running({mcp_child()}) == 1; }, 30s))
            << test::read_text(log_);
        EXPECT_EQ(skill_servers(), 1u);
        EXPECT_EQ(plugin_services(), 1u);
    }

    // Processes now running whose command line holds all of `parts`.
    static size_t count_running(std::initializer_list<std::string> parts)
    {
        size_t n = 0;
        for (const auto& cmd : test::running_command_lines())
            if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return cmd.find(p) != std::string::npos; }))
                ++n;
        return n;
    }
    size_t skill_servers() const { return count_running({"skill_server.py", "--dir", (tmp_.path() / "config").string()}); }
    size_t plugin_services() const { return count_running({"service.py", (tmp_.path() / "config" / "plugins").string()}); }

    // Waits for the plugin service's start line.
    bool plugin_started()
    {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (test::read_text(log_).find("[plugins] started 'svc' on") != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << test::read_text(log_);
        return false;
    }

    platform::Process start(const std::string& role)
    {
        platform::SpawnOptions o;
        o.program = PELUNOX_BIN;
        o.args = {role, "--port", std::to_string(port_)};
        if (role == "web")
            o.args.push_back("--no-browser");
        o.env_set = {{"PELUNOX_DATA_DIR", tmp_.path().string()},
                     {"PELUNOX_NO_DAEMON", "1"},
                     {"PELUNOX_TAVRIN_SKILLS", (tmp_.path() / "no-catalogue").string()}};
        o.stdout_mode = o.stderr_mode = platform::Stdio::Append;
        o.output_file = log_;
        auto p = platform::Process::spawn(o);
        EXPECT_TRUE(p) << p.error().message();
        return std::move(*p);
    }

    // The ports of both boot servers, from the "[skills] boot server" lines.
    std::vector<std::uint16_t> boot_ports()
    {
        static const std::regex line(R"(\[skills\] boot server '(ext|emb)' \((external|builtin)\) up at http://127\.0\.0\.1:(\d+))");
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            std::string out = test::read_text(log_);
            std::vector<std::uint16_t> ports;
            for (std::sregex_iterator it(out.begin(), out.end(), line), stop; it != stop; ++it)
                ports.push_back(static_cast<std::uint16_t>(std::stoi((*it)[3])));
            if (ports.size() == 2)
                return ports;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << test::read_text(log_);
        return {};
    }

    void expect_nothing_left(const std::vector<std::uint16_t>& ports)
    {
        for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
            bool left = false;
            for (const auto& cmd : test::running_command_lines())
                left = left || cmd.find(tmp_.path().string() + "/config") != std::string::npos;
            if (!left)
                break;
            std::this_thread::sleep_for(50ms);
        }
        for (const auto& cmd : test::running_command_lines())
            EXPECT_EQ(cmd.find(tmp_.path().string() + "/config"), std::string::npos) << cmd;
        for (auto port : ports)
            EXPECT_EQ(test::local_http(port, "GET", "/").status, 0) << port;
    }

    std::string post(const std::string& path, const std::string& body)
    {
        // With the credential of this user's, which the role made.
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
        if (auto token = protect::read_api_token())
            headers.emplace_back("Authorization", "Bearer " + *token);
        return std::to_string(test::local_http(port_, "POST", path, headers, body).status);
    }

    test::TempDir tmp_;
    fs::path log_ = tmp_.path() / "process.log";
    std::uint16_t port_ = 0;
};

TEST_F(ServersOfAProcess, CtrlCOfTheWebRole)
{
    auto web = start("web");
    auto ports = boot_ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(test::local_http(ports[0], "GET", "/").status, 200);
    ::kill(web.pid(), SIGINT);
    auto status = web.wait_exit(20s);
    ASSERT_TRUE(status && *status) << test::read_text(log_);
    expect_nothing_left(ports);
}

TEST_F(ServersOfAProcess, ShutdownRouteOfTheManager)
{
    auto manager = start("manager");
    auto ports = boot_ports();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_TRUE(plugin_started());
    EXPECT_EQ(plugin_services(), 1u);
    EXPECT_EQ(post("/api/shutdown", "{}"), "200");
    auto status = manager.wait_exit(20s);
    ASSERT_TRUE(status && *status) << test::read_text(log_);
    expect_nothing_left(ports);
}

TEST_F(ServersOfAProcess, Reset)
{
    auto manager = start("manager");
    auto ports = boot_ports();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_TRUE(plugin_started());
    EXPECT_EQ(plugin_services(), 1u);
    EXPECT_EQ(post("/api/reset", R"({"confirm":true})"), "200");
    auto status = manager.wait_exit(20s);
    ASSERT_TRUE(status && *status) << test::read_text(log_);
    expect_nothing_left(ports);
    // The fresh manager the reset started is stopped again, once it is up:
    // it waits a few seconds before it starts, and a stop sent before then
    // finds nothing to stop.
    const auto healthy = [&] { return test::local_http(port_, "GET", "/api/health").status == 200; };
    const auto waited = [](const auto& done, std::chrono::seconds limit) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(100ms))
            if (done())
                return true;
        return false;
    };
    EXPECT_TRUE(waited(healthy, 30s)) << "the fresh manager did not start";
    platform::SpawnOptions stop;
    stop.program = PELUNOX_BIN;
    stop.args = {"stop", "--port", std::to_string(port_)};
    stop.env_set = {{"PELUNOX_DATA_DIR", tmp_.path().string()}};
    (void)platform::run_captured(stop, {.timeout = 40s});
    EXPECT_TRUE(waited([&] { return !healthy(); }, 30s)) << "the fresh manager did not stop";
}

TEST_F(ServersOfAProcess, ATerminationRequestEndsEveryChildAndWhatTheyStarted)
{
    auto manager = start("manager");
    all_running();
    ::kill(manager.pid(), SIGTERM);
    auto status = manager.wait_exit(20s);
    ASSERT_TRUE(status && *status) << test::read_text(log_);
    // Gone by the time the manager has ended: the wait was the manager's.
    expect_all_gone_within(100ms);
}

TEST_F(ServersOfAProcess, AManagerKilledOutrightLeavesNoSecondCopy)
{
    {
        auto killed = start("manager");
        all_running();
        ::kill(killed.pid(), SIGKILL);
        ASSERT_TRUE(killed.wait_exit(20s));
        // Its children, and theirs, go with it.
        expect_all_gone_within(2s);
    }

    test::write_text(log_, "");
    auto manager = start("manager");
    auto ports = boot_ports();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_TRUE(plugin_started());
    // Nothing was left for it to stop.
    EXPECT_EQ(test::read_text(log_).find("an earlier manager left running"), std::string::npos)
        << test::read_text(log_);
    EXPECT_EQ(skill_servers(), 1u);
    EXPECT_EQ(plugin_services(), 1u);
    EXPECT_EQ(test::local_http(ports[0], "GET", "/").status, 200);

    EXPECT_EQ(post("/api/shutdown", "{}"), "200");
    auto status = manager.wait_exit(20s);
    ASSERT_TRUE(status && *status) << test::read_text(log_);
    expect_nothing_left(ports);
}

}  // namespace
}  // namespace pelunox::skills::server
