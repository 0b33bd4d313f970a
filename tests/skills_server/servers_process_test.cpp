// The real executable stops every child it started when it ends: Ctrl-C of
// the web role, the shutdown route of the manager, and a reset. Each run
// boots an external python3 skill server, an embedded endpoint server and a
// python3 plugin service from its data directory; afterwards no process of
// the data directory is left and the ports are free. A manager killed
// outright leaves its children behind: the next manager stops them before it
// starts its own, so each still runs once.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <initializer_list>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "local_http.hpp"
#include "platform/process.hpp"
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
        return std::to_string(test::local_http(port_, "POST", path, {{"Content-Type", "application/json"}}, body).status);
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

TEST_F(ServersOfAProcess, AManagerKilledOutrightLeavesNoSecondCopy)
{
    {
        auto killed = start("manager");
        ASSERT_EQ(boot_ports().size(), 2u);
        ASSERT_TRUE(plugin_started());
        ::kill(killed.pid(), SIGKILL);
        ASSERT_TRUE(killed.wait_exit(20s));
    }
    // Its children run on without it.
    EXPECT_EQ(skill_servers(), 1u);
    EXPECT_EQ(plugin_services(), 1u);

    test::write_text(log_, "");
    auto manager = start("manager");
    auto ports = boot_ports();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_TRUE(plugin_started());
    EXPECT_NE(test::read_text(log_).find("[skills] stopped the server 'ext' an earlier manager left running"),
              std::string::npos)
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
