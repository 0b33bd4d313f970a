// The real executable in its manager role: with a relay configured it
// connects to the fake relay unasked, and a call relayed to its api entry
// reaches its own API past the API password; an enabled plugin service is
// started unasked, told this manager's port as its host.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "relay_fixture.hpp"
#include "support/ports.hpp"

namespace pelunox::bridge_entries {
namespace {

using namespace std::chrono_literals;

// build/pelunox with its output in a file, stopped at the end of the test.
class ManagerProcess {
public:
    ManagerProcess(const std::filesystem::path& data_dir, uint16_t port, const std::string& password)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open((data_dir / "manager.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("PELUNOX_DATA_DIR", data_dir.c_str(), 1);
            ::setenv("PELUNOX_SERVER_PASSWORD", password.c_str(), 1);
            std::string p = std::to_string(port);
            ::execl(PELUNOX_BIN, PELUNOX_BIN, "manager", "--port", p.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~ManagerProcess()
    {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST(ManagerStartUp, ConnectsToTheConfiguredRelayAndServesRelayedCalls)
{
    test::FakeRelay relay("tok", "pelunox");
    test::TempDir dir;
    auto cfg = bridge_config::BridgeConfig::load(dir.path());
    cfg.mode = "remote";
    cfg.remote.host = "127.0.0.1";
    cfg.remote.bridge_port = relay.port();
    cfg.remote.deployed = true;
    cfg.remote.manager_token = "tok";
    cfg.share.enabled = true;
    ASSERT_TRUE(cfg.save(dir.path()));

    uint16_t port = test::free_port();
    ManagerProcess manager(dir.path(), port, "pw");
    // Nobody asks it to: start-up alone brings the session up.
    ASSERT_TRUE(relay.wait_for([&] { return relay.connection_count() >= 1; }, 90s))
        << test::read_text(dir.path() / "manager.out");
    ASSERT_TRUE(relay.wait_for([&] {
        auto published = relay.frames_of_type(*relay.connection_of("pelunox"), "share.publish");
        return !published.empty() && Json::parse(published.back()).contains("api_entry");
    }));
    std::string entry = *relay.entry_of("pelunox", "api");
    std::string secret = bridge_config::BridgeConfig::load(dir.path()).share.api_secret;

    // Directly the API asks for its password; through the relay the call is
    // this manager's own, with the password added.
    ASSERT_TRUE(relay.wait_for([&] {
        try {
            return test::http_call(port, "GET", "/api/sessions").status == 401;
        } catch (const std::exception&) {
            return false;  // not listening yet
        }
    }, 90s));
    auto relayed =
        test::http_call(relay.port(), "GET", "/webhook/" + entry + "/api/sessions", {{"x-entry-secret", secret}});
    EXPECT_EQ(relayed.status, 200u) << relayed.body;
    EXPECT_EQ(relayed.header("content-type").substr(0, 16), "application/json");
}

// A plugin service that notes the host address it was given and answers
// every request, its health check included.
constexpr const char* kHostNotingService = R"PY(import os, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port = int(sys.argv[sys.argv.index('--port') + 1])
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'host.txt'), 'w') as f:
    f.write(os.environ.get('PNX_HOST_URL', ''))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{}')


HTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

TEST(ManagerStartUp, StartsEnabledPluginServicesWithItsOwnPortAsHost)
{
    test::TempDir dir;
    auto plugin = dir.path() / "config" / "plugins" / "notes";
    std::filesystem::create_directories(plugin / ".claude-plugin");
    Json manifest = Json::object();
    manifest["name"] = "notes";
    manifest["version"] = "1.0.0";
    manifest["pelunox"] = Json{{"runtime", Json{{"type", "python"}, {"entry", "service.py"}}}};
    test::write_text(plugin / ".claude-plugin" / "plugin.json", manifest.dump());
    test::write_text(plugin / "service.py", kHostNotingService);
    test::write_text(plugin / "setup.sh", "true\n");

    uint16_t port = test::free_port();
    ManagerProcess manager(dir.path(), port, "pw");
    // The service writes the file when it starts; nothing asks for it.
    auto noted = [&] {
        for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms))
            if (std::filesystem::exists(plugin / "host.txt") && !test::read_text(plugin / "host.txt").empty())
                return true;
        return false;
    };
    ASSERT_TRUE(noted()) << test::read_text(dir.path() / "manager.out");
    EXPECT_EQ(test::read_text(plugin / "host.txt"), "http://127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace pelunox::bridge_entries
