// The real executable in its manager, web and stop roles, each test with a
// data directory and a port of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "api/test_http_client.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "platform/proc.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

// Runs the built executable as a child process and checks what it prints, how it exits, and what
// it leaves in its data directory and on its port. Proc forks and execs the binary with its output
// sent to a file; a test then waits for the port to answer or for a text to appear, sends requests
// or signals, and collects the exit status with wait. Its destructor kills a child whose status
// was not collected, so a failed ASSERT leaves none running. Each data directory is declared
// before the Procs that use it and so outlives them. A manager started by the web role is no child
// of the test, so stop ends it.
class Proc {
public:
    // `own_group`: the process leads a process group of its own, as one
    // started from a shell's job control does.
    Proc(std::vector<std::string> args, const std::filesystem::path& out,
        std::vector<std::pair<std::string, std::string>> env = {}, bool own_group = false)
        : out_(out)
    {
        // The test's calls to the port carry the credential the process
        // makes (or finds) in its config folder.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--port") {
                // XDG_CONFIG_HOME from `env` wins wherever it stands in the list. HOME counts only
                // while nothing is chosen and the test's own environment has no XDG_CONFIG_HOME,
                // because the child inherits that one: HOME=/h alone gives /h/.config.
                std::string config;
                for (auto& [k, v] : env)
                    if (k == "XDG_CONFIG_HOME" || (k == "HOME" && config.empty() && !std::getenv("XDG_CONFIG_HOME")))
                        config = k == "HOME" ? v + "/.config" : v;
                // Done before the fork, in the test's own process, where the later HTTP calls look
                // the credential up by port.
                test::remember_api_token_file(static_cast<unsigned short>(std::stoi(args[i + 1])),
                                              test::api_token_file(config));
            }
        // Zero in the child, the child's id in the parent. If fork fails, pid is -1, and the
        // destructor's `pid > 0` keeps that from reaching kill, where -1 means every process the
        // user may signal.
        pid = ::fork();
        if (pid == 0) {
            // Done before exec, so the program leads its group from its first instruction. The
            // group's id then equals pid, which lets a test signal the whole group with kill(-pid,
            // ...).
            if (own_group)
                ::setpgid(0, 0);
            // Set after the fork, so the test's own environment stays as it was and several Procs
            // can use different folders. Later entries overwrite earlier ones of the same name.
            for (auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            // One descriptor serves both streams, so they share a file offset and neither
            // overwrites the other's text. O_TRUNC drops what an earlier process wrote to the same
            // path.
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // execv takes pointers to writable characters, so `bin` and `args` must stay alive and
            // unchanged until the call.
            std::vector<char*> argv;
            std::string bin = PELUNOX_BIN;
            argv.push_back(bin.data());
            for (auto& a : args)
                argv.push_back(a.data());
            // The null pointer ends the list for execv, which returns only on failure. The child
            // then leaves with 127 through _exit, which skips the exit handlers and stream flushes
            // of the copied test program.
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Proc()
    {
        // Once the child has been reaped the kernel may give its pid to another process, so it
        // must not be signalled any more.
        if (pid > 0 && !exited_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, or -1 when it still runs after `limit`.
    int wait(std::chrono::milliseconds limit = 20s)
    {
        // The steady clock keeps the limit true when the wall clock is changed.
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs and its pid once, when it is
            // reaped. A status can therefore be collected a single time: a further wait() finds no
            // child and returns -1 after the whole limit.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited_ = true;
                // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives
                // 137, so it cannot pass for the 0 of an orderly stop.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    std::string output() const
    {
        // Opened anew on each call, so the result holds everything written so far; the last line
        // may still be incomplete while the process runs.
        std::ifstream in(out_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 20s) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Searches from the start of the output, so a text printed before the call counts too.
            // A process that has already ended without printing it still costs the full limit.
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    pid_t pid = -1;

private:
    std::filesystem::path out_;
    // Set once wait() has reaped the child; from then on the destructor leaves the pid alone.
    bool exited_ = false;
};

// Polls rather than sleeping a fixed time, so a test goes on as soon as the port answers. A
// manager that died at its start shows only as false after the limit, which is why callers print
// its output.
bool wait_healthy(std::uint16_t port, std::chrono::milliseconds limit = 15s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (app::is_manager_up_on("127.0.0.1", port))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Text that does not parse becomes a null Json, so a caller's comparison of a member fails as an
// expectation instead of an empty result being dereferenced.
Json read_lock(const test::TempDataDir& dir)
{
    auto j = parse_json(dir.read("manager.lock"));
    return j ? *j : Json();
}

// Runs the stop role as a process of its own and returns its exit status, or -1 if it hangs. `env`
// is a copy, so the data folder can be appended without touching the caller's list; each call
// rewrites stop.out.
int stop(const test::TempDataDir& dir, std::uint16_t port, std::vector<std::pair<std::string, std::string>> env = {})
{
    env.emplace_back("PELUNOX_DATA_DIR", dir.path.string());
    Proc s({"stop", "--port", std::to_string(port)}, dir.path / "stop.out", env);
    return s.wait(40s);
}

}  // namespace

TEST(ManagerProcess, ServesHealthHoldsTheLockAndStops)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    auto p = std::to_string(port);
    Proc manager({"manager", "--port", p}, dir.path / "m.out", {{"PELUNOX_DATA_DIR", dir.path.string()}});
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    EXPECT_NE(manager.output().find("PeluNox API listening on http://127.0.0.1:" + p), std::string::npos);

    auto lock = read_lock(dir);
    std::vector<std::string> keys;
    for (auto it = lock.begin(); it != lock.end(); ++it)
        keys.push_back(it.key());
    // The order counts as well as the names: a Json type that sorted its keys would give bin_len
    // first.
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "port", "hostname", "started_at", "bin_len", "bin_mtime"}));
    EXPECT_EQ(lock["pid"], manager.pid);
    EXPECT_EQ(lock["port"], port);
    EXPECT_EQ(lock["hostname"], "127.0.0.1");

    // A second manager on the port does not start.
    Proc second({"manager", "--port", p}, dir.path / "m2.out", {{"PELUNOX_DATA_DIR", dir.path.string()}});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.output().find("refusing a second owner"), std::string::npos);
    // The refused process must not have put its own pid into the lock of the running one.
    EXPECT_EQ(read_lock(dir)["pid"], manager.pid);

    EXPECT_EQ(stop(dir, port), 0);
    EXPECT_NE(dir.read("stop.out").find("PeluNox manager stopped — nothing left running on :" + p + "."),
              std::string::npos);
    // stop has already reported that nothing is left, so a short limit is enough here; the wait
    // also reaps the manager, which is this test's child.
    EXPECT_EQ(manager.wait(5s), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "manager.lock"));
    EXPECT_FALSE(app::is_manager_up_on("127.0.0.1", port));
}

// A plugin service that writes its process id to "pid" beside it, whole or
// not at all, and answers every request.
constexpr const char* kPidService = R"PY(import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
port = int(args[args.index('--port') + 1])
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'pid.part'), 'w') as f:
    f.write(str(os.getpid()))
os.rename(os.path.join(here, 'pid.part'), os.path.join(here, 'pid'))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()


ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

// A SIGKILL to the manager's whole process group (what a terminal's or a
// service manager's stop may send) leaves none of its children: its plugin
// service, in a group of its own, goes too.
TEST(ManagerProcess, ASigkillOfItsWholeGroupLeavesNoChild)
{
    test::TempDataDir dir;
    const auto plugin = dir.path / "config" / "plugins" / "pids";
    std::filesystem::create_directories(plugin / ".claude-plugin");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the manager starts.
    std::ofstream(plugin / ".claude-plugin" / "plugin.json")
        << R"({"name": "pids", "version": "1.0.0", "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})";
    std::ofstream(plugin / "setup.sh") << "true\n";
    std::ofstream(plugin / "service.py") << kPidService;
    auto port = test::free_port();
    // The last argument gives the manager its own group. Without it the group kill below would not
    // have the manager's group to aim at.
    Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out",
                 {{"PELUNOX_DATA_DIR", dir.path.string()}}, true);
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    pid_t service = 0;
    // The sleep is the loop's step, so it runs between tries. `service` stays 0 until the file can
    // be read, and because the script renames a finished file into place, the number is never read
    // half written.
    for (auto until = std::chrono::steady_clock::now() + 30s; !service && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
        if (std::ifstream in(plugin / "pid"); in)
            in >> service;
    ASSERT_GT(service, 0) << "the plugin service never started: " << manager.output();
    // In a shared group the kill below would reach the service directly, and its end would say
    // nothing about how the manager's children are cleaned up.
    ASSERT_NE(::getpgid(service), manager.pid) << "the service shares the manager's group";

    ::kill(-manager.pid, SIGKILL);
    EXPECT_EQ(manager.wait(10s), 128 + SIGKILL);
    // The service is not the test's child, so waitpid cannot report its end; its entry in /proc is
    // polled instead.
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !gone && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        std::ifstream stat("/proc/" + std::to_string(service) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line reads "pid (name) state ...", and the name may itself hold spaces or
        // parentheses, so the last ')' is the one to search for. In "812 (python3) Z 1" it stands
        // at 12 and the state at 14. An empty line means the process is gone; Z means it is dead
        // and only waits to be reaped.
        const auto close = line.rfind(')');
        gone = close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
    }
    EXPECT_TRUE(gone) << "the plugin service outlived the manager's group";
    // Keeps a failed run from leaving the service behind.
    if (!gone)
        ::kill(service, SIGKILL);
}

TEST(ManagerProcess, MakesItsDataFolderTheUsersAlone)
{
    // A data folder the manager makes for itself, and the folder of its
    // protection key, are 0700 whatever the usual mode of new folders.
    test::TempDataDir dir;
    // Neither level exists yet, so the manager has to create them. The mode of `dir` itself would
    // prove nothing, since the test made it.
    const auto fresh = dir.path / "fresh" / "data";
    const auto config = dir.path / "config";
    auto port = test::free_port();
    auto p = std::to_string(port);
    std::vector<std::pair<std::string, std::string>> env = {{"PELUNOX_DATA_DIR", fresh.string()},
                                                            {"XDG_CONFIG_HOME", config.string()}};
    Proc manager({"manager", "--port", p}, dir.path / "m.out", env);
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    const auto owner_only = std::filesystem::perms::owner_all;
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all, owner_only);
    // Polled because the folder may appear after the port answers. With the error_code overload a
    // folder not there yet throws nothing and simply fails the comparison.
    EXPECT_TRUE(test::eventually([&] {
        std::error_code ec;
        return (std::filesystem::status(config / "pelunox", ec).permissions() & std::filesystem::perms::all) ==
               owner_only;
    }));
    // Built by hand because stop() would append PELUNOX_DATA_DIR for `dir.path`, which would
    // override the `fresh` folder.
    Proc s({"stop", "--port", p}, dir.path / "stop.out", env);
    EXPECT_EQ(s.wait(40s), 0);
    EXPECT_EQ(manager.wait(5s), 0);
}

// A manager in the background writes its output to a log file: every line
// there, those of the modules that speak on their own (the MCP client, the
// plugins) included, carries its time (UTC) and level.
TEST(ManagerProcess, EveryLineOfItsLogCarriesItsTimeAndLevel)
{
    test::TempDataDir dir;
    const auto mcp = dir.path / "config" / "ai" / "mcp";
    std::filesystem::create_directories(mcp);
    {
        // Two failures on purpose: this file parses but names a program that does not exist, while
        // the next has an array that is never closed and does not parse.
        std::ofstream(mcp / "missing.toml") << "command = \"/nonexistent/mcp-server\"\n";
        std::ofstream(mcp / "broken.toml") << "command = [1, 2\n";
    }
    // Both plugins ask for the same alias, which makes the plugin code log that 'alpha' already
    // holds it.
    for (const char* name : {"alpha", "beta"}) {
        const auto folder = dir.path / "config" / "plugins" / name / ".claude-plugin";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "plugin.json")
            << fmt::format(R"({{"name": "{}", "version": "1.0.0", "pelunox": {{"api_alias": "/shared"}}}})", name);
    }
    auto port = test::free_port();
    const auto out = dir.path / "manager.out";
    Proc manager({"manager", "--port", std::to_string(port)}, out, {{"PELUNOX_DATA_DIR", dir.path.string()}});
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    // The MCP servers are connected the first time they are asked for.
    auto asked = test::http_call(port, "GET", "/api/mcp");
    EXPECT_EQ(asked.status, 200u) << asked.body;
    for (const char* said : {"mcp: server 'missing' failed to connect", "mcp: failed to parse server config",
                             "api_alias '/shared' is already claimed by 'alpha'"})
        EXPECT_TRUE(manager.wait_for_output(said)) << said << "\n" << manager.output();
    ::kill(manager.pid, SIGTERM);
    // The output is read only after the exit, so the lines of the shutdown are checked too and
    // none is seen half written.
    EXPECT_EQ(manager.wait(), 0);

    // A line such as "2026-01-01T00:00:00.000Z INFO ready" matches; one without milliseconds, or
    // with another level word, does not.
    const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) .*$)");
    std::istringstream lines(manager.output());
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, stamped)) << "line " << count + 1 << ": " << line;
    // The loop above passes on empty output, so this makes sure there were lines to judge.
    EXPECT_GT(count, 3u);
}

TEST(ManagerProcess, ReplacesTheLockOfADeadManager)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    // A child that ends at once and is reaped supplies a pid that was real and whose process no
    // longer exists.
    pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // Doubled braces are fmt's escape for single ones. The lock names the same port, so the new
    // manager meets a claim on exactly what it wants.
    dir.write("manager.lock", fmt::format(R"({{"pid":{},"port":{},"hostname":"127.0.0.1"}})", dead, port));
    Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out",
                {{"PELUNOX_DATA_DIR", dir.path.string()}});
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    EXPECT_EQ(read_lock(dir)["pid"], manager.pid);
    EXPECT_EQ(stop(dir, port), 0);
    EXPECT_EQ(manager.wait(5s), 0);
}

TEST(ManagerProcess, WebRoleStartsADetachedManagerThenAttaches)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    auto p = std::to_string(port);
    std::vector<std::pair<std::string, std::string>> env = {{"PELUNOX_DATA_DIR", dir.path.string()}};
    {
        Proc web({"web", "--port", p, "--no-browser"}, dir.path / "w1.out", env);
        // The other texts are looked up without waiting, so the web role has to print them before
        // this one.
        ASSERT_TRUE(web.wait_for_output("The background manager keeps PeluNox running")) << web.output();
        EXPECT_NE(web.output().find("PeluNox manager running in the background on :" + p + "."), std::string::npos);
        EXPECT_NE(web.output().find("Backend listening on http://127.0.0.1:" + p), std::string::npos);
        ::kill(web.pid, SIGINT);
        EXPECT_EQ(web.wait(), 0);
        EXPECT_NE(web.output().find("Interface detached"), std::string::npos);
    }
    // The detached manager outlives the web role and logs to manager.log.
    ASSERT_TRUE(app::is_manager_up_on("127.0.0.1", port));
    // The lock is the test's one source for this pid, as the web role started the manager.
    auto manager_pid = static_cast<pid_t>(read_lock(dir)["pid"].get<int>());
    EXPECT_TRUE(std::filesystem::exists(dir.path / "manager.log"));
    {
        Proc web({"web", "--port", p, "--no-browser"}, dir.path / "w2.out", env);
        ASSERT_TRUE(web.wait_for_output("The background manager keeps PeluNox running")) << web.output();
        // Finding no such text shows that the second web role attached to the running manager; the
        // pid compared below confirms it.
        EXPECT_EQ(web.output().find("running in the background"), std::string::npos);
        ::kill(web.pid, SIGINT);
        EXPECT_EQ(web.wait(), 0);
    }
    EXPECT_EQ(read_lock(dir)["pid"], manager_pid);
    EXPECT_EQ(stop(dir, port), 0);
    // Checked by pid because the detached manager is not the test's child and cannot be waited
    // for.
    EXPECT_FALSE(platform::pid_running(manager_pid));
}

TEST(ManagerProcess, WebRoleServingInProcessShutsDownOnEitherSignal)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        test::TempDataDir dir;
        auto port = test::free_port();
        // With PELUNOX_NO_DAEMON set, the web process itself prints the API's listening line, so
        // the signal goes to the process that serves.
        Proc web({"web", "--port", std::to_string(port), "--no-browser"}, dir.path / "web.out",
                 {{"PELUNOX_DATA_DIR", dir.path.string()}, {"PELUNOX_NO_DAEMON", "1"}});
        ASSERT_TRUE(web.wait_for_output("PeluNox API listening on http://127.0.0.1:" + std::to_string(port)))
            << web.output();
        auto health = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
        // rfind with position 0 can match only at the start, so 0 means that the answer begins
        // with this text.
        EXPECT_EQ(app::raw_exchange("127.0.0.1", port, health, 2000).rfind("HTTP/1.1 200", 0), 0u);
        ::kill(web.pid, signal);
        EXPECT_EQ(web.wait(), 0) << web.output();
        EXPECT_NE(web.output().find("Shutting down...\n"), std::string::npos) << web.output();
        // The same request now gets nothing back, so the port was released along with the process.
        EXPECT_EQ(app::raw_exchange("127.0.0.1", port, health, 2000), "");
    }
}

TEST(ManagerProcess, AStaleManagerIsReplacedUnlessKept)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    auto p = std::to_string(port);
    std::vector<std::pair<std::string, std::string>> env = {{"PELUNOX_DATA_DIR", dir.path.string()}};
    Proc old({"manager", "--port", p}, dir.path / "old.out", env);
    ASSERT_TRUE(wait_healthy(port)) << old.output();
    // Make the lock say that another build wrote it.
    auto lock = read_lock(dir);
    // Only the file changes, the process stays the same: a stored 1000 becomes 900, which no
    // longer fits the executable on disk.
    lock["bin_mtime"] = lock["bin_mtime"].get<std::int64_t>() - 100;
    dir.write("manager.lock", to_compact_json(lock));
    {
        // A copy, so the second web role below runs without the setting. The kept case has to come
        // first, because the other one ends `old`.
        auto kept = env;
        kept.emplace_back("PELUNOX_KEEP_MANAGER", "1");
        Proc web({"web", "--port", p, "--no-browser"}, dir.path / "keep.out", kept);
        ASSERT_TRUE(web.wait_for_output("The background manager keeps PeluNox running")) << web.output();
        EXPECT_EQ(web.output().find("older build"), std::string::npos);
        ::kill(web.pid, SIGINT);
        EXPECT_EQ(web.wait(), 0);
        EXPECT_TRUE(platform::pid_running(old.pid));
    }
    {
        Proc web({"web", "--port", p, "--no-browser"}, dir.path / "replace.out", env);
        // A longer limit than usual, as the old manager has to stop and a new one has to start
        // before this is printed.
        ASSERT_TRUE(web.wait_for_output("The background manager keeps PeluNox running", 30s)) << web.output();
        EXPECT_NE(web.output().find("is an older build — restarting it"), std::string::npos);
        // Zero shows that the old manager ended in order; a SIGKILL would give 137.
        EXPECT_EQ(old.wait(10s), 0);
        ASSERT_TRUE(app::is_manager_up_on("127.0.0.1", port));
        EXPECT_NE(read_lock(dir)["pid"], old.pid);
        ::kill(web.pid, SIGINT);
        EXPECT_EQ(web.wait(), 0);
    }
    EXPECT_EQ(stop(dir, port), 0);
}

TEST(ManagerProcess, PasswordKeepsLivenessAndStopWorking)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    std::vector<std::pair<std::string, std::string>> env = {{"PELUNOX_DATA_DIR", dir.path.string()},
                                                            {"PELUNOX_SERVER_PASSWORD", "pw-123"}};
    Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out", env);
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    // Only these bytes are sent, with no credential among them, so the 401 shows that the data is
    // closed while the health check above was answered.
    auto raw = app::raw_exchange(
        "127.0.0.1", port,
        fmt::format("GET /api/secrets HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port), 15000);
    EXPECT_EQ(raw.rfind("HTTP/1.1 401", 0), 0u) << raw;
    EXPECT_EQ(stop(dir, port, {{"PELUNOX_SERVER_PASSWORD", "pw-123"}}), 0);
    EXPECT_EQ(manager.wait(5s), 0);
}

TEST(ManagerProcess, RefusesAnOpenBindWithoutPassword)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    Proc manager({"manager", "--hostname", "0.0.0.0", "--port", std::to_string(port)}, dir.path / "m.out",
                {{"PELUNOX_DATA_DIR", dir.path.string()}});
    EXPECT_EQ(manager.wait(), 1);
    EXPECT_NE(manager.output().find("without a password"), std::string::npos);
    // A refused start must leave no lock behind that would claim the port.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "manager.lock"));
}

// The in-app browser's toolkit opens on the first browser call, never at
// start: an idle manager has no UI runtime thread and maps no GTK, WebKit or
// GStreamer library, with a display or without one.
TEST(ManagerProcess, AnIdleManagerMapsNoToolkit)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out",
                 {{"PELUNOX_DATA_DIR", dir.path.string()}});
    ASSERT_TRUE(wait_healthy(port)) << manager.output();
    // The runtime thread used to be started before the server listened.
    std::vector<std::string> threads;
    // /proc lists one folder per thread under task, and its comm file holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", manager.pid))) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads.push_back(name);
    }
    // Linux cuts thread names to 15 characters, and this text is exactly that long; a longer name
    // here would never match.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "pelunox-ui-runt"), 0);
    std::ifstream maps(fmt::format("/proc/{}/maps", manager.pid));
    std::string line;
    std::vector<std::string> toolkit;
    while (std::getline(maps, line))
        for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libgstreamer", "libpelunox-ui-runtime"})
            if (line.find(lib) != std::string::npos)
                toolkit.push_back(line);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(toolkit.empty()) << toolkit.front();
    EXPECT_EQ(stop(dir, port), 0);
    EXPECT_EQ(manager.wait(5s), 0);
}

namespace {

// Sends `request` (one or more pipelined requests) on the first connection
// the manager on `port` takes, tried from the moment it starts; the answer,
// empty when no connection was taken within the limit.
std::string first_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit = 15s)
{
    // The limit is checked between tries, so an exchange already begun may run past it.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // An empty answer is taken to mean that nothing accepted yet, and the request is sent
        // again.
        auto answer = app::raw_exchange("127.0.0.1", port, request, 15000);
        if (!answer.empty())
            return answer;
        // Far shorter than the other polls' 20 ms, so that the request arrives as close as
        // possible to the first accept.
        std::this_thread::sleep_for(200us);
    }
    return {};
}

// With the credential of the port's manager when the test knows it.
std::string get_request(std::uint16_t port, const std::string& target, bool keep_alive)
{
    // The port's token file is registered by Proc's constructor, so a request has to be built
    // after the manager's Proc. Without a token the header is left out altogether.
    auto token = test::api_token_of(port);
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: {}\r\n\r\n", target, port,
                       token ? "Authorization: Bearer " + *token + "\r\n" : std::string(),
                       keep_alive ? "keep-alive" : "close");
}

}  // namespace

// The manager answers its health check before it has read its data folder;
// a request that needs the data, taken at the first accept, alone, behind a
// health check on the same connection or right after one, gets the answer
// of what the folder holds, not a stand-in's.
TEST(ManagerProcess, ARequestAtItsFirstAcceptSeesTheStoredState)
{
    enum class First { Alone, BehindHealthOnOneConnection, RightAfterHealth };
    for (auto first : {First::Alone, First::BehindHealthOnOneConnection, First::RightAfterHealth}) {
        SCOPED_TRACE(static_cast<int>(first));
        test::TempDataDir dir;
        std::filesystem::create_directories(dir.path / "config");
        dir.write("config/companies.json", R"({
  "default": {"id": "default", "name": "Default", "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"},
  "acme": {"id": "acme", "name": "Acme Works", "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}
})");
        auto port = test::free_port();
        // The user's credential is there before the manager starts, so that
        // the first request carries it.
        const auto config = dir.path / "xdg-config";
        std::filesystem::create_directories(config / "pelunox");
        dir.write("xdg-config/pelunox/api.token", std::string(64, '7') + "\n");
        // The same config folder goes to the manager and, through Proc, to the test's token
        // lookup, so both use the file written above.
        Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out",
                     {{"PELUNOX_DATA_DIR", dir.path.string()}, {"XDG_CONFIG_HOME", config.string()}});
        std::string answer;
        switch (first) {
        case First::Alone: answer = first_exchange(port, get_request(port, "/api/companies", false)); break;
        case First::BehindHealthOnOneConnection:
            // Both requests go out together. The first keeps the connection open for the second,
            // whose "close" ends it.
            answer = first_exchange(port, get_request(port, "/api/health", true) +
                                              get_request(port, "/api/companies", false));
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
            EXPECT_NE(answer.find(R"("role":"manager")"), std::string::npos) << answer;
            // The search starts at 1 to pass the status line at 0 and find the next one, which
            // leaves only the answer about the companies: with a first answer of 180 bytes the cut
            // is at 180.
            answer = answer.substr(answer.find("HTTP/1.1", 1));
            break;
        case First::RightAfterHealth: {
            auto health = first_exchange(port, get_request(port, "/api/health", false));
            EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
            // No retries are needed, since the health answer has shown that the port accepts.
            answer = app::raw_exchange("127.0.0.1", port, get_request(port, "/api/companies", false), 15000);
            break;
        }
        }
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer << manager.output();
        // This name exists only in the stored file, so an answer built from defaults would lack
        // it.
        EXPECT_NE(answer.find("Acme Works"), std::string::npos) << answer;
        EXPECT_EQ(stop(dir, port, {{"XDG_CONFIG_HOME", config.string()}}), 0);
        EXPECT_EQ(manager.wait(5s), 0);
    }
}

// A manager that nobody asks anything still reads its data folder and
// starts its services soon after it listens: on a fresh folder it writes
// the default company without a single request.
TEST(ManagerProcess, AManagerNobodyAsksStillBuildsItsState)
{
    test::TempDataDir dir;
    auto port = test::free_port();
    Proc manager({"manager", "--port", std::to_string(port)}, dir.path / "m.out",
                 {{"PELUNOX_DATA_DIR", dir.path.string()}});
    // Waits on the output and not with wait_healthy, which would send the very request this test
    // has to do without.
    ASSERT_TRUE(manager.wait_for_output("PeluNox API listening on")) << manager.output();
    const auto companies = dir.path / "config" / "companies.json";
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Looks at the file system alone, so nothing but the manager's own start can cause the file to
    // be written.
    while (!std::filesystem::exists(companies) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(companies)) << manager.output();
    EXPECT_EQ(stop(dir, port), 0);
    EXPECT_EQ(manager.wait(5s), 0);
}
