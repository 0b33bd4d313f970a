// The deployment of a self-hosted relay against a scripted SSH server on
// 127.0.0.1: the whole installation for a user whose home holds a space and
// a quote, with the uploaded fake relay started from the unit by a
// systemctl stand-in and the manager's relay session connecting to it;
// remembered host keys; the SSH steps' failures; and the request checks.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <stop_token>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "bridge_config/config.hpp"
#include "bridge_entries/relay_program.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "ssh_deploy/deploy.hpp"
#include "ssh_deploy/deploy_request.hpp"
#include "ssh_deploy/ssh_client.hpp"
#include "ssh_deploy/scripted_ssh_server.hpp"

namespace pelunox::test {
namespace {

using bridge_config::BridgeConfig;
using namespace std::chrono_literals;
namespace sd = ssh_deploy;

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

struct Deployment {
    TempDir data;
    ScriptedSshServer server;
    uint16_t bridge_port = free_port();
    int wakes = 0;
    sd::HealthSchedule health{20, 250ms};

    Json body(std::string password = ScriptedSshServer::kPassword) const
    {
        return Json{{"host", "127.0.0.1"},  {"ssh_user", ScriptedSshServer::kUser}, {"ssh_password", password},
                    {"ssh_port", server.port}, {"bridge_port", bridge_port}};
    }
    Json run(const Json& request)
    {
        auto wake = [&] { ++wakes; };
        return sd::deploy_relay(data.path(), request, wake, health);
    }
    BridgeConfig stored() const { return BridgeConfig::load(data.path()); }
    sd::SshTarget target() const
    {
        return {"127.0.0.1", server.port, ScriptedSshServer::kUser, ScriptedSshServer::kPassword,
                sd::known_hosts_path(data.path())};
    }
};

TEST(RelayDeployment, InstallsStartsAndConnectsForAUserWithAnAwkwardHome)
{
    Deployment d;
    ScopedEnv program("PNX_BRIDGE_BIN", RELAY_PROGRAM);
    write_text(BridgeConfig::path(d.data.path()),
               R"({"pelunox": {"enabled": true, "service": "maker-svc", "url": "wss://maker"},
                   "remote": {"service": "my-relay", "manager_token": ""}})");

    Json answer = d.run(d.body());
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    std::string port = std::to_string(d.bridge_port);
    EXPECT_EQ(answer["result"], Json::parse(R"({"ok": true, "host": "127.0.0.1", "port": )" + port +
                                            R"(, "bridge_url": "ws://127.0.0.1:)" + port +
                                            R"(", "entry_url": "http://127.0.0.1:)" + port +
                                            R"(", "message": "bridge deployed and healthy", "binary_source": "bundled"})"));
    EXPECT_EQ(d.wakes, 1);

    auto cfg = d.stored();
    EXPECT_EQ(cfg.mode, "remote");
    EXPECT_FALSE(cfg.pelunox.enabled);
    EXPECT_TRUE(cfg.remote.deployed);
    EXPECT_EQ(cfg.remote.last_error, "");
    EXPECT_EQ(cfg.remote.host, "127.0.0.1");
    EXPECT_EQ(cfg.remote.ssh_user, ScriptedSshServer::kUser);
    EXPECT_EQ(cfg.remote.ssh_port, d.server.port);
    EXPECT_EQ(cfg.remote.bridge_port, d.bridge_port);
    EXPECT_TRUE(std::regex_match(cfg.remote.manager_token, std::regex("[0-9a-f]{48}")));
    EXPECT_EQ(read_text(BridgeConfig::path(d.data.path())).find("pass word"), std::string::npos);

    // User scope in the awkward home: the unit, the environment file that
    // holds the secret, and the program as uploaded.
    fs::path bin_dir = d.server.home / ".pelunox-bridge";
    fs::path unit = d.server.home / ".config/systemd/user/pelunox-bridge.service";
    std::string unit_text = read_text(unit);
    EXPECT_EQ(mode_of(unit), 0600u);
    EXPECT_NE(unit_text.find("ExecStart=\"" + (bin_dir / "pelunox-bridge").string() + "\"\n"), std::string::npos)
        << unit_text;
    EXPECT_NE(unit_text.find("Environment=PNX_BRIDGE_BIND=0.0.0.0:" + port + "\n"), std::string::npos);
    EXPECT_NE(unit_text.find("EnvironmentFile=" + (bin_dir / "pelunox-bridge.env").string() + "\n"),
              std::string::npos);
    EXPECT_NE(unit_text.find("WantedBy=default.target"), std::string::npos);
    EXPECT_EQ(unit_text.find(cfg.remote.manager_token), std::string::npos);
    EXPECT_EQ(mode_of(bin_dir / "pelunox-bridge.env"), 0600u);
    EXPECT_EQ(read_text(bin_dir / "pelunox-bridge.env"),
              "PNX_BRIDGE_MANAGER_TOKEN=\"" + cfg.remote.manager_token + "\"\nPNX_BRIDGE_SERVICE=\"my-relay\"\n");
    EXPECT_EQ(mode_of(bin_dir / "pelunox-bridge"), 0755u);
    EXPECT_TRUE(read_text(bin_dir / "pelunox-bridge") == read_text(RELAY_PROGRAM));
    // The token reached the server on a command's input, never on a
    // command line, which any user of the server can read while it runs.
    size_t commands = 0;
    for (const auto& e : d.server.events())
        if (e.value("event", "") == "exec") {
            ++commands;
            EXPECT_EQ(e.value("command", "").find(cfg.remote.manager_token), std::string::npos) << e.dump();
        }
    EXPECT_GE(commands, 4u);
    // The uploaded relay answers its health check itself.
    auto health = http_call(d.bridge_port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_NE(health.body.find(R"("ok":true)"), std::string::npos) << health.body;
    std::string calls = read_text(d.server.home / ".systemctl-standin/calls.log");
    EXPECT_NE(calls.find("--user daemon-reload"), std::string::npos) << calls;
    EXPECT_NE(calls.find("--user restart pelunox-bridge"), std::string::npos) << calls;

    // Two installations of the user with its token, for the share below.
    // They are made before the supervisor's thread starts and go after it
    // has ended: each sets the process's environment, which that thread
    // reads.
    const std::string token = cfg.remote.manager_token;
    RelayManager owner{1, token, [&](BridgeConfig& c) { RelayProgram::point_at(c, d.bridge_port, token, "owner"); }};
    RelayManager guest{1, token, [&](BridgeConfig& c) { RelayProgram::point_at(c, d.bridge_port, token, "guest"); }};

    // The manager's relay session connects to the new relay with the token
    // that was written into the relay's environment.
    auto connectors = connectors::ConnectorManager::create(d.data.path());
    bridge_entries::RelayContext ctx;
    ctx.data_dir = d.data.path();
    ctx.connectors = connectors.get();
    std::stop_source stop;
    std::thread supervisor([&] { bridge_entries::supervise(ctx, stop.get_token()); });
    // However the test ends, the session ends with the relay and the
    // supervisor then sees the stop.
    struct Ending {
        std::stop_source& stop;
        Deployment& d;
        std::thread& supervisor;
        ~Ending()
        {
            stop.request_stop();
            d.server.stop_relay();
            supervisor.join();
        }
    } ending{stop, d, supervisor};
    EXPECT_TRUE(wait_until([&] { return connectors->bridge().connected.load(); }));

    // It carries a share from end to end: one installation sharing, the
    // other granted and calling through.
    {
        EventStream owner_events(owner.api.port());
        EventStream guest_events(guest.api.port());
        owner.start();
        guest.start();
        auto share = owner.api.json("PUT", "/api/settings/bridge/share", R"({"enabled":true})");
        ASSERT_TRUE(eventually([&] { return has_entries(owner) && guest.registry().connected; }));
        relay_caught_up(owner, owner_events);
        request_and_grant(owner, owner_events, guest, guest_events, share["share"]["key"], 1);
        auto through = guest.api.call("GET", "/api/remote/owner/api/health");
        EXPECT_EQ(through.status, 200u) << through.body;
        // The sessions end with the relay.
        d.server.stop_relay();
    }
}

TEST(RelayDeployment, ChangedHostKeyIsRefusedBeforeThePassword)
{
    Deployment d;
    ScopedEnv program("PNX_BRIDGE_BIN", FAKE_RELAY_EXE);
    auto first = sd::ssh_exec(d.target(), "printf out; printf err >&2", 10s);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, "outerr");
    std::string known = read_text(sd::known_hosts_path(d.data.path()));
    EXPECT_NE(known.find("[127.0.0.1]:" + std::to_string(d.server.port)), std::string::npos) << known;

    d.server.restart_with_new_key();
    size_t logins = d.server.count("auth");
    size_t connects = d.server.count("connect");
    Json answer = d.run(d.body());
    EXPECT_EQ(answer["ok"], false);
    std::string error = answer.value("error", "");
    EXPECT_NE(error.find("host key of 127.0.0.1:" + std::to_string(d.server.port) + " has changed"),
              std::string::npos)
        << error;
    EXPECT_GT(d.server.count("connect"), connects);
    EXPECT_EQ(d.server.count("auth"), logins);
    auto cfg = d.stored();
    EXPECT_FALSE(cfg.remote.deployed);
    EXPECT_EQ(cfg.remote.last_error, error);
    EXPECT_EQ(read_text(sd::known_hosts_path(d.data.path())), known);
}

TEST(RelayDeployment, StepsThatFail)
{
    Deployment d;
    sd::SshTarget wrong = d.target();
    wrong.password = "nope";
    auto rejected = sd::ssh_exec(wrong, "true", 10s);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "SSH password authentication rejected");

    sd::SshTarget nowhere = d.target();
    nowhere.port = free_port();
    auto refused = sd::ssh_exec(nowhere, "true", 10s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("SSH connect failed: ")) << refused.error().message();

    auto upload = sd::ssh_upload(d.target(), "bytes", "/nonexistent folder/x");
    ASSERT_FALSE(upload);
    EXPECT_TRUE(upload.error().message().starts_with("upload exited ")) << upload.error().message();

    // A path that a shell would split or expand arrives whole.
    fs::path odd = d.server.home / "a b'c$(x)";
    auto written = sd::ssh_upload(d.target(), "payload", odd.string());
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(read_text(odd), "payload");
    EXPECT_EQ(mode_of(odd), 0755u);
}

TEST(RelayDeployment, UnhealthyRelayIsRecordedAndLeavesTheMakerRelayOff)
{
    Deployment d;
    d.health = {3, 50ms};
    // A relay whose health answer has a space after the colon.
    TempDir programs;
    fs::path relay = programs.path() / "relay.py";
    write_text(relay, R"(#!/usr/bin/python3
import http.server, os
host, port = os.environ["PNX_BRIDGE_BIND"].rsplit(":", 1)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"ok": true}'
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
http.server.HTTPServer(("127.0.0.1", int(port)), H).serve_forever()
)");
    ScopedEnv program("PNX_BRIDGE_BIN", relay.string());
    write_text(BridgeConfig::path(d.data.path()),
               R"({"pelunox": {"enabled": true}, "remote": {"manager_token": "kept-token"}})");
    Json answer = d.run(d.body());
    std::string expected = "bridge deployed but /healthz not reporting ok on 127.0.0.1:" + std::to_string(d.bridge_port);
    EXPECT_EQ(answer, Json::parse(R"({"ok": false, "error": ")" + expected + "\"}"));
    EXPECT_TRUE(wait_until([&] { return fs::exists(d.server.home / ".pelunox-bridge/pelunox-bridge"); }));
    auto cfg = d.stored();
    EXPECT_EQ(cfg.mode, "remote");
    EXPECT_FALSE(cfg.pelunox.enabled);
    EXPECT_FALSE(cfg.remote.deployed);
    EXPECT_EQ(cfg.remote.last_error, expected);
    EXPECT_EQ(cfg.remote.manager_token, "kept-token");
    EXPECT_EQ(d.wakes, 0);
    EXPECT_EQ(d.server.count("exec"), 4u + 3u);  // script, mkdir, upload, restart, 3 probes
}

TEST(RelayDeploymentRequest, RefusedBeforeAnythingIsTouched)
{
    TempDir data;
    TempDir programs;
    write_text(programs.path() / "relay", "x");
    ScopedEnv program("PNX_BRIDGE_BIN", (programs.path() / "relay").string());
    Json full = {{"host", "127.0.0.1"}, {"ssh_user", "u"}, {"ssh_password", "p"}};
    auto with = [&](const char* key, Json value) {
        Json b = full;
        if (value.is_null())
            b.erase(key);
        else
            b[key] = value;
        return b;
    };
    struct Case {
        Json body;
        std::string error;
    };
    const std::string required = "host, ssh_user and ssh_password are required";
    std::vector<Case> cases = {
        {with("ssh_password", nullptr), required},
        {with("ssh_password", ""), required},
        {with("host", 5), required},
        {Json::array(), required},
        {with("ssh_port", 70000), "ssh_port must be a port number from 0 to 65535"},
        {with("bridge_port", 65536), "bridge_port must be a port number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(sd::deploy_relay(data.path(), c.body, nullptr), Json::parse(R"({"ok": false, "error": ")" + c.error + "\"}"));
    }
    ScopedEnv missing("PNX_BRIDGE_BIN", (programs.path() / "gone").string());
    EXPECT_EQ(sd::deploy_relay(data.path(), full, nullptr)["error"],
              "PNX_BRIDGE_BIN set but not found: " + (programs.path() / "gone").string());
    EXPECT_FALSE(fs::exists(BridgeConfig::path(data.path())));
}

TEST(RelayDeploymentRequest, PortsOfAnotherKindTakeTheDefaults)
{
    TempDir data;
    TempDir programs;
    write_text(programs.path() / "relay", "x");
    ScopedEnv program("PNX_BRIDGE_BIN", (programs.path() / "relay").string());
    for (Json odd : {Json("2222"), Json(22.5), Json(-1)}) {
        SCOPED_TRACE(odd.dump());
        Json body = {{"host", "127.0.0.1"}, {"ssh_user", "u"}, {"ssh_password", "p"},
                     {"ssh_port", odd},     {"bridge_port", odd}};
        (void)sd::deploy_relay(data.path(), body, nullptr);
        auto cfg = BridgeConfig::load(data.path());
        EXPECT_EQ(cfg.remote.ssh_port, 22);
        EXPECT_EQ(cfg.remote.bridge_port, 8788);
    }
}

TEST(RelayDeploymentRequest, OneDeploymentAtATime)
{
    TempDir data;
    TempDir programs;
    write_text(programs.path() / "relay", "x");
    ScopedEnv program("PNX_BRIDGE_BIN", (programs.path() / "relay").string());
    // A server that takes the connection and never says a word holds the
    // first deployment in its connect.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    Json body = {{"host", "127.0.0.1"}, {"ssh_user", "u"}, {"ssh_password", "p"},
                 {"ssh_port", silent.local_endpoint().port()}};
    Json first;
    std::thread running([&] { first = sd::deploy_relay(data.path(), body, nullptr); });
    boost::asio::ip::tcp::socket held(io);
    silent.accept(held);
    EXPECT_EQ(sd::deploy_relay(data.path(), body, nullptr),
              Json::parse(R"({"ok": false, "error": "a relay deployment is already running; wait for it to finish"})"));
    held.close();
    running.join();
    EXPECT_EQ(first["ok"], false);
    EXPECT_TRUE(first.value("error", "").starts_with("SSH connect failed: ")) << first.dump();
}

TEST(InstallOutput, BinDirAndScope)
{
    struct Case {
        const char* output;
        std::string bin_dir;
        bool system;
    };
    std::vector<Case> cases = {
        {"", "/opt/pelunox-bridge", true},
        {"welcome\nBIN_DIR=/home/a b/.pelunox-bridge\r\nSYS=0\r\n", "/home/a b/.pelunox-bridge", false},
        {"BIN_DIR=/x\nBIN_DIR=  /y  \nSYS= 1 \n", "/y", true},
        {"BIN_DIR=/x\nBIN_DIR=relative; rm -rf ~\nSYS=2", "/x", false},
        {"BIN_DIR=\nSYS=", "/opt/pelunox-bridge", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto layout = sd::read_install_output(c.output);
        EXPECT_EQ(layout.bin_dir, c.bin_dir);
        EXPECT_EQ(layout.system_scope, c.system);
    }
}

}  // namespace
}  // namespace pelunox::test
