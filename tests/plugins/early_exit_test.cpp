// A python3 service that exits before it ever answers, as one does whose bind
// lost its port to another process's brief check of it: the start spawns it
// once more on a fresh port, and only then gives up; a channel dispatch that
// finds the plugin not running reports why its start failed.

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/plugin_dispatch.hpp"
#include "plugin_fixture.hpp"
#include "plugins/ports.hpp"

namespace pelunox::plugins::test {
namespace {

// Appends "<port>" to "spawns" on every start, then acts on its "mode" file:
// "exit-first" exits at once on the first start and serves (service.py) on
// the later ones, "exit-always" exits at once every time, "silent" lives on
// without ever listening.
constexpr const char* kFlaky = R"(import os
import runpy
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
port = sys.argv[sys.argv.index('--port') + 1]
with open(os.path.join(here, 'spawns'), 'a') as f:
    f.write(port + '\n')
with open(os.path.join(here, 'spawns')) as f:
    starts = len(f.readlines())
with open(os.path.join(here, 'mode')) as f:
    mode = f.read().strip()
if mode == 'exit-always' or (mode == 'exit-first' and starts == 1):
    print('bind: address already in use', file=sys.stderr, flush=True)
    sys.exit(1)
if mode == 'silent':
    time.sleep(60)
    sys.exit(0)
runpy.run_path(os.path.join(here, 'service.py'), run_name='__main__')
)";

// The ports the service was started on, one per spawn.
std::vector<uint16_t> spawn_ports(const fs::path& dir)
{
    std::vector<uint16_t> ports;
    std::istringstream in(read_text(dir / "spawns"));
    for (int port = 0; in >> port;)
        ports.push_back(static_cast<uint16_t>(port));
    return ports;
}

uint16_t url_port(const std::string& url) { return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))); }

TEST(PluginEarlyExit, AServiceThatExitsBeforeAnsweringIsSpawnedOnceMore)
{
    struct Case {
        const char* mode;
        int limit;          // the health limit, in seconds
        int spawns;         // how many times the first dispatch spawned the service
        bool serves;        // whether the dispatch reached it
        const char* error;  // the start's failure otherwise (before the log path)
    };
    const Case cases[] = {
        {"exit-first", 20, 2, true, ""},
        {"exit-always", 20, 2, false, "service did not become healthy within 20s (see "},
        // Alive but silent until the limit: a wait that ran out is not
        // spawned again (it would double the wait).
        {"silent", 1, 1, false, "service did not become healthy within 1s (see "},
    };
    // One row at a time; a row's failed assertion ends that row alone.
    auto check = [](const Case& c) {
        PluginHome home;
        home.add({.name = "flaky", .runtime = "python", .entry = "flaky.py", .mode = c.mode});
        const fs::path dir = home.plugins() / "flaky";
        fs::copy_file(fixture_file("service.py"), dir / "service.py");
        write_text(dir / "flaky.py", kFlaky);
        auto mgr = home.open();
        mgr->set_health_limit(std::chrono::seconds(c.limit));

        // The first send through the channel's plugin is what starts it.
        auto sent =
            run_co(connectors::plugin_dispatch(mgr, "flaky", std::string(connectors::kPluginSendPath), Json::object()));
        const std::vector<uint16_t> ports = spawn_ports(dir);
        EXPECT_EQ(static_cast<int>(ports.size()), c.spawns);
        const PersistedState s = mgr->get("flaky")->state_copy();
        if (c.serves) {
            ASSERT_TRUE(sent) << sent.error().message();
            EXPECT_EQ(*sent, "flaky");  // the service answers with its plugin's name
            ASSERT_EQ(ports.size(), 2u);
            EXPECT_NE(ports[1], ports[0]) << "spawned again on the port it may have lost";
            EXPECT_EQ(s.port, ports[1]);
            EXPECT_TRUE(s.last_error.empty()) << s.last_error;
            ASSERT_TRUE(s.pid);
            EXPECT_TRUE(platform::listener_belongs_to(s.port, static_cast<int>(*s.pid)));
            // Started: the next call reuses it without another spawn.
            auto again = run_co(mgr->ensure_started("flaky"));
            ASSERT_TRUE(again) << again.error().message();
            EXPECT_EQ(url_port(*again), ports[1]);
            EXPECT_EQ(spawn_ports(dir).size(), 2u);
        } else {
            ASSERT_FALSE(sent);
            // The start's own failure, not "plugin 'flaky' is not running".
            EXPECT_EQ(sent.error().message(), c.error + (dir / "service.log").string() + ")");
            EXPECT_EQ(s.last_error, sent.error().message());
            EXPECT_FALSE(s.pid);
            EXPECT_FALSE(child_alive(mgr->get("flaky")->child));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        check(c);
    }
}

}  // namespace
}  // namespace pelunox::plugins::test
