// Real plugin services on 127.0.0.1 (the node and python3 test services):
// start and health wait, reuse, takeover of an orphan, a held port, one
// start for concurrent callers, the one-time setup, stop and shutdown.

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log_file.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "plugin_fixture.hpp"
#include "plugins/ports.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"

namespace pelunox::plugins::test {
namespace {

namespace asio = boost::asio;

uint16_t port_of(const std::string& url) { return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))); }

Result<std::string> start(PluginManager& mgr, const std::string& name)
{
    return run_co(mgr.ensure_started(name));
}

bool answers(uint16_t port) { return run_co(probe_healthy(port)); }

TEST(PluginService, NodeAndPythonServicesStartAndAreReused)
{
    PluginHome home;
    home.add({.name = "js", .runtime = "node"});
    home.add({.name = "py", .runtime = "python", .entry = "service.py"});
    auto mgr = home.open();
    for (const char* name : {"js", "py"}) {
        auto url = start(*mgr, name);
        ASSERT_TRUE(url) << name << ": " << url.error().message();
        EXPECT_TRUE(url->starts_with("http://127.0.0.1:"));
        PersistedState s = mgr->get(name)->state_copy();
        EXPECT_EQ(s.port, port_of(*url));
        ASSERT_TRUE(s.pid);
        EXPECT_TRUE(s.setup_done);
        EXPECT_EQ(mgr->get(name)->token_copy().size(), 48u);
        EXPECT_NE(read_text(home.plugins() / name / "service.log").find("service"), std::string::npos);
        EXPECT_EQ(read_text(home.plugins() / name / "setup.log"), "set up\n\n");

        // Reuse: the live child is enough, no HTTP is made (the service is
        // stopped from answering by SIGSTOP and still counts as running).
        ::kill(static_cast<pid_t>(*s.pid), SIGSTOP);
        auto again = start(*mgr, name);
        ::kill(static_cast<pid_t>(*s.pid), SIGCONT);
        EXPECT_EQ(again.value(), *url);
        EXPECT_EQ(mgr->get(name)->state_copy().pid, s.pid);
    }
    Json list = mgr->list_json();
    EXPECT_TRUE(list["plugins"][0]["status"]["running"].get<bool>());
}

TEST(PluginService, FailuresToStart)
{
    PluginHome home;
    home.add({.name = "quits", .runtime = "node", .mode = "exit"});
    home.add({.name = "content", .runtime = "none"});
    home.add({.name = "noentry", .runtime = "node", .entry = ""});
    home.add({.name = "odd", .runtime = "deno", .entry = "main.ts"});
    home.add({.name = "nosetup", .runtime = "node", .setup = ""});
    home.add({.name = "badsetup", .runtime = "node", .setup = "echo out; echo err >&2; exit 1\n"});
    write_text(home.plugins() / "nosetup" / "setup.bat", "@echo off");
    auto mgr = home.open();

    EXPECT_EQ(start(*mgr, "ghost").error().message(), "plugin 'ghost' not found");
    EXPECT_EQ(start(*mgr, "content").error().message(), "plugin 'content' has no service (runtime = none)");
    EXPECT_EQ(start(*mgr, "noentry").error().message(), "plugin 'noentry' has no service (runtime = none)");
    EXPECT_EQ(start(*mgr, "odd").error().message(), "unsupported plugin runtime 'deno'");
    EXPECT_TRUE(mgr->get("odd")->state_copy().setup_done);  // setup ran first
    EXPECT_NE(start(*mgr, "nosetup").error().message().find("no setup.sh in"), std::string::npos);

    auto bad = start(*mgr, "badsetup");
    EXPECT_EQ(bad.error().message(), "setup failed:\nout\n\nerr\n");
    EXPECT_EQ(mgr->get("badsetup")->state_copy().last_error, "setup failed: out\n\nerr\n");
    EXPECT_FALSE(mgr->get("badsetup")->state_copy().setup_done);

    // A service that exits at once fails without waiting the 20 seconds.
    auto t0 = std::chrono::steady_clock::now();
    auto quit = start(*mgr, "quits");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const std::string log = (home.plugins() / "quits" / "service.log").string();
    EXPECT_EQ(quit.error().message(), "service did not become healthy within 20s (see " + log + ")");
    PersistedState s = mgr->get("quits")->state_copy();
    EXPECT_EQ(s.last_error, quit.error().message());
    EXPECT_FALSE(s.pid);
    EXPECT_NE(s.port, 0);
}

TEST(PluginService, TheProgramsOrderlyEndStopsASetupScript)
{
    PluginHome home;
    home.add({.name = "slow", .runtime = "node", .setup = "sleep 300 & echo $! > job; wait\n"});
    auto trees = std::make_shared<platform::ChildTrees>();
    auto mgr = home.open(trees);
    const fs::path jobfile = home.plugins() / "slow" / "job";
    pid_t job = 0;
    std::thread ender([&] {
        for (int i = 0; i < 1500 && std::sscanf(read_text(jobfile).c_str(), "%d", &job) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Also when the job was not seen, so that the setup ends.
        trees->end_all(std::chrono::milliseconds(1500), std::chrono::seconds(5));
    });
    auto r = mgr->setup("slow");
    ender.join();
    ASSERT_GT(job, 0) << "the setup script did not start";
    // A script the registry did not reach would run on for minutes.
    const bool gone = pelunox::test::process_gone(job);
    if (!gone)
        ::kill(job, SIGKILL);
    EXPECT_TRUE(gone) << "the setup script's job outlived the orderly end";
    EXPECT_FALSE(r);
    EXPECT_FALSE(mgr->get("slow")->state_copy().setup_done);
}

TEST(PluginService, NotFoundOnRootIsNeverHealthy)
{
    PluginHome home;
    home.add({.name = "nf", .runtime = "node", .mode = "404"});
    auto mgr = home.open();
    // Long enough for node to start and answer 404 several times.
    mgr->set_health_limit(std::chrono::seconds(3));
    auto r = start(*mgr, "nf");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("did not become healthy within 3s"), std::string::npos);
    EXPECT_FALSE(mgr->get("nf")->child.process.has_value());
}

TEST(PluginService, OrphanOfAnEarlierManagerIsTakenOver)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node"});
    const fs::path dir = home.plugins() / "svc";
    // On a port of the services' block, as an earlier manager picked it.
    const uint16_t port = find_free_service_port().value();
    // The orphan: the plugin's own service, started by "an earlier manager".
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {(dir / "service.js").string(), "--port", std::to_string(port), "--dir", dir.string()};
    o.cwd = dir;
    auto orphan = platform::Process::spawn(o).value();
    for (int i = 0; i < 100 && !answers(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(answers(port));
    write_text(home.data() / "data" / "plugins.json",
               fmt::format(R"({{"svc": {{"port": {}, "pid": {}, "setup_done": true}}}})", port, orphan.pid()));

    auto mgr = home.open();
    auto url = start(*mgr, "svc");
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(port_of(*url), port);
    EXPECT_TRUE(orphan.wait_exit(std::chrono::seconds(5)).value().has_value());
    EXPECT_NE(mgr->get("svc")->state_copy().pid, std::optional<uint32_t>(orphan.pid()));
}

TEST(PluginService, PortHeldByAnotherProgramMovesToAFreshPort)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node"});
    const uint16_t port = pelunox::test::free_port();
    platform::SpawnOptions o;
    o.program = "socat";
    o.args = {fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), "SYSTEM:true"};
    auto holder = platform::Process::spawn(o).value();
    for (int i = 0; i < 100 && port_is_free(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(port_is_free(port));
    write_text(home.data() / "data" / "plugins.json",
               fmt::format(R"({{"svc": {{"port": {}, "pid": {}, "setup_done": true}}}})", port, holder.pid()));

    auto mgr = home.open();
    auto url = start(*mgr, "svc");
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_NE(port_of(*url), port);
    EXPECT_EQ(mgr->get("svc")->state_copy().port, port_of(*url));
    // The holder is not this plugin's: it lives on.
    EXPECT_FALSE(holder.exit_status().value().has_value());
}

TEST(PluginService, AnotherProgramAnsweringOnThePickedPortIsNotTheService)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .mode = "taken"});
    auto mgr = home.open();
    auto url = start(*mgr, "svc");
    // The program that took the port lives on its own: it is stopped here.
    uint16_t taken_port = 0;
    pid_t taken_pid = 0;
    std::istringstream(read_text(home.plugins() / "svc" / "taken")) >> taken_port >> taken_pid;
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            if (pid > 1)
                ::kill(pid, SIGKILL);
        }
    } stop{taken_pid};
    ASSERT_NE(taken_port, 0) << "the service did not let another program take its port";

    // The start moved on to a fresh port, where the service itself answers.
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_NE(port_of(*url), taken_port);
    PersistedState s = mgr->get("svc")->state_copy();
    EXPECT_EQ(s.port, port_of(*url));
    ASSERT_TRUE(s.pid);
    EXPECT_TRUE(platform::listener_belongs_to(s.port, static_cast<int>(*s.pid)));
    EXPECT_FALSE(platform::listener_belongs_to(taken_port, static_cast<int>(*s.pid)));
}

TEST(PluginService, ItsPortIsOneOfTheBlockClosedToTheModelsProcesses)
{
    // A port recorded outside the block (by an earlier version) is left for
    // one inside it, where the model's confined commands cannot connect.
    PluginHome home;
    home.add({.name = "svc", .runtime = "node"});
    const uint16_t outside = pelunox::test::free_port();
    ASSERT_FALSE(platform::service_ports().contains(outside));
    write_text(home.data() / "data" / "plugins.json",
               fmt::format(R"({{"svc": {{"port": {}, "setup_done": true}}}})", outside));
    struct Undo {
        ~Undo() { platform::confine::configure({}); }
    } undo;
    auto status = platform::confine::configure({{}, {}, {}, true, platform::service_ports()});
    auto mgr = home.open();
    auto url = start(*mgr, "svc");
    ASSERT_TRUE(url) << url.error().message();
    const uint16_t port = port_of(*url);
    EXPECT_TRUE(platform::service_ports().contains(port)) << port;
    EXPECT_EQ(mgr->get("svc")->state_copy().port, port);
    if (!status.network)
        GTEST_SKIP() << "the kernel cannot close ports here: " << status.reason;
    auto curl = [port](bool model) {
        platform::SpawnOptions o;
        o.program = "curl";
        o.args = {"-sS", "-o", "/dev/null", "-w", "%{http_code}", fmt::format("http://127.0.0.1:{}/", port)};
        o.confined = model;
        auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(20)});
        return r ? r->out.text() : r.error().message();
    };
    EXPECT_EQ(curl(false), "200");
    EXPECT_EQ(curl(true), "000");
}

TEST(PluginService, ConcurrentStartsShareOneProcessAndOneSetup)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .setup = "echo run >> setup-count\n"});
    auto mgr = home.open();
    using namespace asio::experimental::awaitable_operators;
    auto both = run_co([](std::shared_ptr<PluginManager> m) -> asio::awaitable<std::pair<std::string, std::string>> {
        auto [a, b] = co_await (m->ensure_started("svc") && m->ensure_started("svc"));
        co_return std::make_pair(a.value_or("A failed"), b.value_or("B failed"));
    }(mgr));
    EXPECT_EQ(both.first, both.second);
    EXPECT_EQ(read_text(home.plugins() / "svc" / "setup-count"), "run\n");
    int services = 0;
    for (const auto& line : pelunox::test::running_command_lines())
        if (line.find((home.plugins() / "svc" / "service.js").string()) != std::string::npos)
            ++services;
    EXPECT_EQ(services, 1);
}

// A caller that comes while another's start of the service waits for it to
// answer (the process spawned, its port known, nothing listening yet) is
// given the service once it answers, not before.
TEST(PluginService, ACallerDuringTheStartIsAnsweredOnceTheServiceAnswers)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .mode = "late"});
    auto mgr = home.open();
    using namespace asio::experimental::awaitable_operators;
    auto second = [](std::shared_ptr<PluginManager> m) -> asio::awaitable<std::pair<std::string, bool>> {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        while (m->get("svc")->state_copy().port == 0) {
            tick.expires_after(std::chrono::milliseconds(10));
            co_await tick.async_wait(asio::use_awaitable);
        }
        auto url = co_await m->ensure_started("svc");
        if (!url)
            co_return std::make_pair(url.error().message(), false);
        co_return std::make_pair(*url, co_await probe_healthy(port_of(*url)));
    };
    auto both = run_co([](std::shared_ptr<PluginManager> m, auto second) -> asio::awaitable<std::pair<std::string, bool>> {
        auto [first, later] = co_await (m->ensure_started("svc") && second(m));
        EXPECT_TRUE(first) << first.error().message();
        co_return later;
    }(mgr, second));
    EXPECT_TRUE(both.second) << both.first << " was given before it answered";
}

TEST(PluginService, StopShutdownAndRestartLeaveNoProcessBehind)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .mode = "fork"});
    home.add({.name = "two", .runtime = "node", .mode = "fork"});
    auto mgr = home.open();
    auto url = start(*mgr, "svc");
    ASSERT_TRUE(url) << url.error().message();
    const pid_t group = static_cast<pid_t>(*mgr->get("svc")->state_copy().pid);
    for (int i = 0; i < 50 && processes_in_group(group) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(processes_in_group(group), 2);  // the service and its sleep

    mgr->stop("svc");
    EXPECT_EQ(processes_in_group(group), 0);
    EXPECT_FALSE(mgr->get("svc")->state_copy().pid);
    const std::string log_before = read_text(home.plugins() / "svc" / "service.log");

    // A stopped service comes back on its port; the log grows.
    auto again = start(*mgr, "svc");
    EXPECT_EQ(again.value(), *url);
    EXPECT_GT(read_text(home.plugins() / "svc" / "service.log").size(), log_before.size());

    ASSERT_TRUE(start(*mgr, "two"));
    std::vector<pid_t> groups;
    for (const char* n : {"svc", "two"})
        groups.push_back(static_cast<pid_t>(*mgr->get(n)->state_copy().pid));
    mgr->shutdown_all();
    for (pid_t g : groups)
        EXPECT_EQ(processes_in_group(g), 0);
    Json saved = parse_json(read_text(mgr->state_file())).value();
    EXPECT_TRUE(saved["svc"]["pid"].is_null());
    EXPECT_TRUE(saved["two"]["pid"].is_null());
}

TEST(PluginService, AServiceThatDiesIsReapedAtOnceWithWhatItStarted)
{
    PluginHome home;
    home.add({.name = "svc", .runtime = "node", .mode = "fork"});
    auto mgr = home.open();
    ASSERT_TRUE(start(*mgr, "svc"));
    const pid_t pid = static_cast<pid_t>(*mgr->get("svc")->state_copy().pid);
    for (int i = 0; i < 50 && processes_in_group(pid) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(processes_in_group(pid), 2);  // the service and its sleep
    ::kill(pid, SIGKILL);
    // No zombie waits for a stop that nobody asks for, and its sleep is gone.
    const std::string proc = "/proc/" + std::to_string(pid);
    bool reaped = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
         !reaped && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        reaped = !std::filesystem::exists(proc);
    EXPECT_TRUE(reaped) << read_text(proc + "/stat");
    EXPECT_EQ(processes_in_group(pid), 0);
    EXPECT_FALSE(mgr->list_json()["plugins"][0]["status"]["running"].get<bool>());
}

TEST(PluginService, BootStartSkipsDisabledAndGoesOnAfterFailures)
{
    PluginHome home;
    home.add({.name = "a-bad", .runtime = "node", .setup = "exit 2\n"});
    home.add({.name = "b-off", .runtime = "node"});
    home.add({.name = "c-on", .runtime = "node"});
    auto mgr = home.open();
    ASSERT_TRUE(mgr->set_enabled("b-off", false));
    EXPECT_EQ(mgr->host_url(), "http://127.0.0.1:8090");
    run_co([](std::shared_ptr<PluginManager> m) -> asio::awaitable<bool> {
        co_await m->start_all(9999);
        co_return true;
    }(mgr));
    EXPECT_EQ(mgr->host_url(), "http://127.0.0.1:9999");
    EXPECT_FALSE(child_alive(mgr->get("a-bad")->child));
    EXPECT_FALSE(child_alive(mgr->get("b-off")->child));
    EXPECT_TRUE(child_alive(mgr->get("c-on")->child));
}

// A service that writes far more than its log's bound while it runs: the
// log and its rotated files never pass the bound, and every line it wrote
// is in them, whole and once, in order.
TEST(PluginService, AChattyServicesLogStaysWithinItsBoundAndLosesNoLine)
{
    PluginHome home;
    home.add({.name = "chatty", .runtime = "python", .entry = "chatty.py"});
    constexpr int kLines = 100000;  // about 10 MB, within the log and its two rotated files
    write_text(home.plugins() / "chatty" / "chatty.py", fmt::format(R"(import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port = int(sys.argv[sys.argv.index('--port') + 1])


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{{}}')


def chat():
    for n in range({}):
        out = sys.stdout if n % 2 else sys.stderr
        out.write('line %06d %s\n' % (n, 'x' * 86))
        if n % 1000 == 0:
            out.flush()
    sys.stdout.flush()
    sys.stderr.write('all written\n')
    sys.stderr.flush()


threading.Thread(target=chat, daemon=True).start()
ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)",
                                                                    kLines));
    auto mgr = home.open();
    auto url = start(*mgr, "chatty");
    ASSERT_TRUE(url) << url.error().message();
    const fs::path log = home.plugins() / "chatty" / "service.log";
    const std::vector<fs::path> files = {fs::path(log.string() + ".2"), fs::path(log.string() + ".1"), log};
    const std::uint64_t bound = log::kServiceLogBound.max_bytes;
    auto all_text = [&] {
        std::string text;
        for (const auto& f : files)
            text += read_text(f);
        return text;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t largest = 0;
    while (all_text().find("all written\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        for (const auto& f : files) {
            std::error_code ec;
            largest = std::max<std::uint64_t>(largest, fs::file_size(f, ec) * !ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& f : files) {
        std::error_code ec;
        largest = std::max<std::uint64_t>(largest, fs::file_size(f, ec) * !ec);
        EXPECT_TRUE(fs::exists(f)) << f << ": the service wrote enough for two rotations";
    }
    EXPECT_LE(largest, bound);

    // Each file holds whole lines, and together every line once.
    for (const auto& f : files) {
        const std::string text = read_text(f);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << f << " ends inside a line";
    }
    std::vector<int> seen(kLines, 0);
    std::istringstream in(all_text());
    size_t others = 0;
    for (std::string line; std::getline(in, line);) {
        int n = -1;
        if (line.size() == 98 && std::sscanf(line.c_str(), "line %06d ", &n) == 1 && n >= 0 && n < kLines)
            ++seen[static_cast<size_t>(n)];
        else
            ++others;
    }
    std::string wrong;
    size_t wrong_count = 0;
    for (int n = 0; n < kLines; ++n)
        if (seen[static_cast<size_t>(n)] != 1 && ++wrong_count <= 5)
            wrong += fmt::format("line {} is there {} times; ", n, seen[static_cast<size_t>(n)]);
    EXPECT_EQ(wrong_count, 0u) << wrong;
    EXPECT_EQ(others, 1u) << "only the closing line besides the numbered ones";
}

}  // namespace
}  // namespace pelunox::plugins::test
