/*
 * Checks how the program reads its command line, how one manager at a time holds manager.lock, and
 * how managers, process trees and commands are stopped, along with host forms, shell detection and
 * the backend error log. The lock tests fork real processes, because ownership ends with the
 * process that holds it, and use pipes to fix the order of steps between them. Functions such as
 * try_claim_lock_on take no folder, so a TempDataDir must be alive before they are called.
 * Environment variables belong to the whole test process, so a test that changes one puts it back
 * or clears it before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "app/control.hpp"
#include "app/lock.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "core/version.hpp"
#include "main/command_line.hpp"
#include "platform/backend_error.hpp"
#include "platform/netif.hpp"
#include "platform/proc.hpp"
#include "platform/process.hpp"
#include "platform/shell_info.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

// Gives a pid that did belong to a process but no longer does. The wait matters: until it is
// reaped, an ended child remains as a zombie and its pid still counts as existing. The child
// leaves by _exit so that it does not run the test runner's exit handlers or flush its copied
// buffers.
pid_t dead_pid()
{
    pid_t p = ::fork();
    if (p == 0)
        ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A shell line run in a session of its own, with its output going nowhere.
// Its whole process group is killed and reaped on every way out of a test,
// early failures included, so that nothing it started outlives the test or
// holds the test runner's output pipe open.
class ShellGroup {
public:
    // setsid makes the child leader of a new group whose id is its own pid, which is what lets the
    // destructor signal the whole group through -pid_.
    explicit ShellGroup(const std::string& line)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~ShellGroup()
    {
        // After a failed fork pid_ is -1, and kill(-pid_) would then signal process 1 instead of a
        // group.
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        // The group is signalled even if the shell was already reaped, since its background
        // children can outlive it; only the wait is skipped.
        if (!reaped_)
            ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same group a second time.
    ShellGroup(const ShellGroup&) = delete;
    ShellGroup& operator=(const ShellGroup&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the shell itself to end.
    void reap()
    {
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Processes whose command line starts with the marker.
int count_with_marker(const std::string& marker)
{
    int n = 0;
    // rfind with position 0 is a prefix test. "sleep 1003.25" is counted, but the shell that was
    // given the same text after -c is not, as its command line begins with the shell's name.
    for (const auto& cmd : test::running_command_lines())
        if (cmd.rfind(marker, 0) == 0)
            ++n;
    return n;
}

}  // namespace

TEST(CommandLine, RolesOptionsAndUsageErrors)
{
    using main::Role;
    struct Case {
        std::vector<std::string> args;
        int status;  // -1: runs a role
        Role role;
        std::string host;
        int port;
        std::string err;
    };
    // A row with status -1 must yield a role to run; the others must yield an exit, and their
    // role, host and port are not looked at. The first role word wins ("web stop" is Web), except
    // that "upgrade manager" is Manager. An option takes the next word whatever it looks like, so
    // "--hostname --port" gives the host "--port". Words are read from left to right: "foo -h" is
    // an error, "-h foo" is help. A plus sign before a port is accepted, and 65536 is one past the
    // largest port.
    const Case cases[] = {
        {{}, -1, Role::Desktop, "127.0.0.1", 8090, ""},
        {{"web", "stop"}, -1, Role::Web, "127.0.0.1", 8090, ""},
        {{"manager", "web"}, -1, Role::Manager, "127.0.0.1", 8090, ""},
        {{"--port", "9000"}, -1, Role::Desktop, "127.0.0.1", 9000, ""},
        {{"cli", "web"}, -1, Role::Cli, "127.0.0.1", 8090, ""},
        {{"--stop", "--port", "+80"}, -1, Role::Stop, "127.0.0.1", 80, ""},
        {{"--hostname", "--port"}, -1, Role::Desktop, "--port", 8090, ""},
        {{"pelunox://auth?code=1"}, -1, Role::Desktop, "127.0.0.1", 8090, ""},
        {{"upgrade", "manager"}, -1, Role::Manager, "127.0.0.1", 8090, ""},
        {{"--port", "65536"}, 2, Role::Desktop, "", 0, "error: invalid port \"65536\"\n"},
        {{"--port", "-1"}, 2, Role::Desktop, "", 0, "error: invalid port \"-1\"\n"},
        {{"--port", ""}, 2, Role::Desktop, "", 0, "error: invalid port \"\"\n"},
        {{"--port"}, 2, Role::Desktop, "", 0, "error: --port requires a value\n"},
        {{"web", "--hostname"}, 2, Role::Desktop, "", 0, "error: --hostname requires a value\n"},
        {{"foo"}, 2, Role::Desktop, "", 0, "error: unknown argument \"foo\" (try --help)\n"},
        {{"foo", "-h"}, 2, Role::Desktop, "", 0, "error: unknown argument \"foo\" (try --help)\n"},
        {{"://x"}, 2, Role::Desktop, "", 0, "error: unknown argument \"://x\" (try --help)\n"},
        {{"-h", "foo"}, 0, Role::Desktop, "", 0, ""},
        {{"cli", "--help"}, -1, Role::Cli, "127.0.0.1", 8090, ""},
        {{"--help", "cli"}, 0, Role::Desktop, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        auto p = main::parse_command_line(c.args);
        if (c.status < 0) {
            ASSERT_TRUE(p.run);
            EXPECT_EQ(p.run->role, c.role);
            EXPECT_EQ(p.run->host, c.host);
            EXPECT_EQ(p.run->port, c.port);
        } else {
            ASSERT_TRUE(p.exit);
            EXPECT_EQ(p.exit->status, c.status);
            EXPECT_EQ(p.exit->err, c.err);
            if (c.status == 0) {
                EXPECT_EQ(p.exit->out, main::help_text());
            }
        }
    }
    // Words after "cli" are passed on unread, so this --help stays an argument of the cli.
    auto ask = main::parse_command_line({"cli", "ask", "--help"});
    ASSERT_TRUE(ask.run);
    EXPECT_EQ(ask.run->cli_args, (std::vector<std::string>{"ask", "--help"}));
    // After the cli word help is the cli's own manual, and an address is part
    // of the prompt rather than a deep link.
    auto cli_help = main::parse_command_line({"cli", "-h"});
    ASSERT_TRUE(cli_help.run);
    EXPECT_EQ(cli_help.run->cli_args, (std::vector<std::string>{"-h"}));
    auto address = main::parse_command_line({"cli", "https://example.org/a?b=1", "summarize", "this"});
    ASSERT_TRUE(address.run);
    EXPECT_EQ(address.run->cli_args, (std::vector<std::string>{"https://example.org/a?b=1", "summarize", "this"}));
    auto help = main::help_text();
    // Pins the length of the help text: adding or removing a line there means changing this
    // number.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 37);
}

// --version anywhere before the cli word, and help after a role word that
// names that role's own text; after the cli word both are the cli's.
TEST(CommandLine, VersionAndEachRolesHelp)
{
    using main::Role;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Reading stops at the version or help word, so "--bogus" after --version raises no error.
    // Help takes its text from the role read so far: "manager --help" gives the manager's, "--help
    // manager" the general one.
    const Case cases[] = {
        {{"--version"}, main::version_text()},
        {{"manager", "-V"}, main::version_text()},
        {{"--port", "9000", "stop", "--version", "--bogus"}, main::version_text()},
        {{"manager", "--help"}, main::role_help_text(Role::Manager)},
        {{"web", "--no-browser", "-h"}, main::role_help_text(Role::Web)},
        {{"stop", "--help"}, main::role_help_text(Role::Stop)},
        {{"upgrade", "--help"}, main::role_help_text(Role::Upgrade)},
        {{"upgrade", "manager", "--help"}, main::role_help_text(Role::Manager)},
        {{"--help", "manager"}, main::help_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        auto p = main::parse_command_line(c.args);
        ASSERT_TRUE(p.exit);
        EXPECT_EQ(p.exit->status, 0);
        EXPECT_EQ(p.exit->out, c.out);
        EXPECT_EQ(p.exit->err, "");
    }
    EXPECT_EQ(main::version_text(), "pelunox " + std::string(program_version()) + "\n");
    // Options before "cli" are still the program's own: the port is taken here, while --version
    // after it is handed on.
    auto cli = main::parse_command_line({"--port", "9100", "cli", "--version"});
    ASSERT_TRUE(cli.run);
    EXPECT_EQ(cli.run->cli_args, (std::vector<std::string>{"--version"}));
    EXPECT_TRUE(cli.run->port_given);
    EXPECT_EQ(cli.run->port, 9100);
    // port_given tells a typed port from the default, which the number alone could not if someone
    // typed 8090.
    EXPECT_FALSE(main::parse_command_line({"cli", "hi"}).run->port_given);
}

TEST(ManagerLock, ClaimTable)
{
    struct Case {
        const char* what;
        std::string content;  // "" = no file
        bool claims;
    };
    // Leftovers that must not block a start: a pid that no longer runs, a lock without a pid, and
    // text that cannot be parsed.
    const Case cases[] = {
        {"no file", "", true},
        {"dead pid", R"({"pid":)" + std::to_string(dead_pid()) + "}", true},
        {"empty object", "{}", true},
        {"not JSON", "garbage", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataDir dir;
        if (!c.content.empty())
            dir.write("manager.lock", c.content);
        EXPECT_EQ(app::try_claim_lock_on(4321, "0.0.0.0"), c.claims);
        auto lock = parse_json(dir.read("manager.lock"));
        ASSERT_TRUE(lock);
        std::vector<std::string> keys;
        for (auto it = lock->begin(); it != lock->end(); ++it)
            keys.push_back(it.key());
        // The order of the keys is compared too, so the lock must be written in this order and the
        // Json type must keep it; sorted keys would put bin_len first.
        EXPECT_EQ(keys, (std::vector<std::string>{"pid", "port", "hostname", "started_at", "bin_len", "bin_mtime"}));
        EXPECT_EQ((*lock)["pid"], ::getpid());
        EXPECT_EQ((*lock)["hostname"], "0.0.0.0");
        EXPECT_EQ(app::locked_hostname(), std::optional<std::string>("0.0.0.0"));
        // The claim has just recorded this executable's own size and time, so the lock cannot
        // count as stale.
        EXPECT_FALSE(app::manager_is_stale());
        app::release_lock();
        EXPECT_FALSE(std::filesystem::exists(dir.path / "manager.lock"));
    }
}

TEST(ManagerLock, OnlyOneOfManyConcurrentClaimsWins)
{
    test::TempDataDir dir;
    constexpr int kClaimers = 8;
    // The pipe is a starting signal. Nothing is ever written to it; the children block in read
    // until the parent closes its end.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < kClaimers; ++i) {
        pid_t p = ::fork();
        if (p == 0) {
            // The child closes its own copy of the write end first, because read reports end of
            // file only when no process has one open.
            char c;
            ::close(go[1]);
            (void)::read(go[0], &c, 1);
            bool won = app::try_claim_lock_on(4321, "127.0.0.1");
            // Winners hold the lock a moment so that every claim overlaps.
            ::usleep(300'000);
            ::_exit(won ? 0 : 1);
        }
        kids.push_back(p);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases every claimer at once
    int winners = 0;
    for (pid_t k : kids) {
        int status = 0;
        ::waitpid(k, &status, 0);
        // A child that crashed or was killed by a signal does not count as a winner.
        winners += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(winners, 1);
}

TEST(ManagerLock, HeldLockRefusesOthersAndSurvivesTheirRemoval)
{
    test::TempDataDir dir;
    // The holder writes its byte after claiming, so once the parent's read returns the outcome is
    // settled and no sleep is needed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        bool won = app::try_claim_lock_on(4321, "127.0.0.1");
        char c = won ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // Refused although pid and port are no obstacle in themselves: the holder is alive, paused
    // with the lock in its hands.
    EXPECT_FALSE(app::try_claim_lock_on(4321, "127.0.0.1"));
    EXPECT_TRUE(app::lock_held_by_other());
    app::remove_stale_lock();  // held: stays
    EXPECT_TRUE(std::filesystem::exists(dir.path / "manager.lock"));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The owner died: the lock is free and is taken over.
    EXPECT_FALSE(app::lock_held_by_other());
    EXPECT_TRUE(app::try_claim_lock_on(4321, "127.0.0.1"));
    app::release_lock();
}

// A manager killed right after a fork leaves its lock with the copy of it
// for a moment (until that copy starts its program or ends): the next
// manager takes the lock once the copy lets go, instead of being refused.
TEST(ManagerLock, AKilledOwnersForkedCopyHoldsTheLockOnlyUntilItEnds)
{
    test::TempDataDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t owner = ::fork();
    if (owner == 0) {
        bool won = app::try_claim_lock_on(4321, "127.0.0.1");
        // The second fork inherits the open descriptor, so the lock stays held for up to 700 ms
        // after the owner is killed. The copy ends inside this block and never writes to the pipe.
        if (won && ::fork() == 0) {
            // The copy: the lock's descriptor is open here too.
            ::usleep(700'000);
            ::_exit(0);
        }
        char c = won ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // The owner is gone but its copy may still have the lock, so this call has to wait for the
    // copy to end rather than answer false at once.
    EXPECT_TRUE(app::try_claim_lock_on(4321, "127.0.0.1"));
    EXPECT_EQ(app::locked_pid(), std::optional<std::uint32_t>(::getpid()));
    // Released before the next fork, so that the child finds a free lock and inherits no hold on
    // it from this process.
    app::release_lock();

    // A live owner still refuses at once.
    pid_t live = ::fork();
    if (live == 0) {
        char w = app::try_claim_lock_on(4321, "127.0.0.1") ? 'y' : 'n';
        (void)::write(ready[1], &w, 1);
        ::pause();
        ::_exit(0);
    }
    // Kills and reaps the paused child on every way out, as a failing ASSERT returns from the test
    // early and would leave it running.
    struct Ends {
        pid_t pid;
        ~Ends()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ends{live};
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The waiting allowed for a dead owner's copy must not apply here, so the refusal is timed.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(app::try_claim_lock_on(4321, "127.0.0.1"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "waited as for a gone owner";
}

TEST(ManagerLock, StaleBuildTable)
{
    test::TempDataDir dir;
    auto sig = *app::current_bin_sig();
    struct Case {
        std::string lock;
        bool keep;
        bool stale;
    };
    // Any difference in size or time makes the lock stale, newer or older alike: one byte more, or
    // a time one less. Missing fields and a size given as a string count as a difference. Text
    // that is not JSON does not make it stale, and neither do missing fields while
    // PELUNOX_KEEP_MANAGER is set. Doubled braces are fmt's escape for single ones.
    const Case cases[] = {
        {fmt::format(R"({{"pid":1,"bin_len":{},"bin_mtime":{}}})", sig.first, sig.second), false, false},
        {fmt::format(R"({{"pid":1,"bin_len":{},"bin_mtime":{}}})", sig.first + 1, sig.second), false, true},
        {fmt::format(R"({{"pid":1,"bin_len":{},"bin_mtime":{}}})", sig.first, sig.second - 1), false, true},
        {R"({"pid":1})", false, true},
        {R"({"pid":1,"bin_len":"5","bin_mtime":1})", false, true},
        {R"({"pid":1})", true, false},
        {"not json", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        dir.write("manager.lock", c.lock);
        // Set for this row alone; it is cleared after the check so that the next row starts
        // without it.
        if (c.keep)
            ::setenv("PELUNOX_KEEP_MANAGER", "1", 1);
        EXPECT_EQ(app::manager_is_stale(), c.stale);
        ::unsetenv("PELUNOX_KEEP_MANAGER");
    }
}

TEST(HostForms, WildcardProbeHostAndBindCoverage)
{
    // Spaces around the address and brackets are ignored, but an empty host and "*" are not
    // wildcards.
    for (auto h : {"0.0.0.0", "::", "[::]", " :: ", " 0.0.0.0 "})
        EXPECT_TRUE(platform::is_wildcard(h)) << h;
    for (auto h : {"", "*", "localhost", "127.0.0.1", "::1"})
        EXPECT_FALSE(platform::is_wildcard(h)) << h;
    // A wildcard is an address to listen on, not one to connect to, so the probe goes to loopback
    // instead.
    EXPECT_EQ(app::probe_host("[::]"), "127.0.0.1");
    EXPECT_EQ(app::probe_host(" example.lan "), "example.lan");
    EXPECT_TRUE(app::bind_covered("0.0.0.0", "127.0.0.1"));
    // An empty bound host covers every address although is_wildcard("") is false, so bind_covered
    // has to treat it by itself.
    EXPECT_TRUE(app::bind_covered("", "10.0.0.1"));
    EXPECT_TRUE(app::bind_covered("LOCALHOST", "localhost"));
    // Hosts are compared as text without regard to case and are not resolved, so a name and its
    // address do not match.
    EXPECT_FALSE(app::bind_covered("127.0.0.1", "localhost"));
    // These addresses are for reaching the program from other machines: no loopback, and no "%"
    // zone suffix, which means something on this machine alone.
    for (const auto& url : platform::http_urls(8090)) {
        EXPECT_EQ(url.find("127."), std::string::npos);
        EXPECT_EQ(url.find("[::1]"), std::string::npos);
        EXPECT_EQ(url.find('%'), std::string::npos);
    }
    EXPECT_EQ(app::parse_rfc3339("1970-01-01T00:01:00+00:00"), 60);
    // One o'clock at an offset of one hour is midnight UTC, so the result is 0; the fraction of a
    // second is dropped.
    EXPECT_EQ(app::parse_rfc3339("1970-01-01T01:00:00.123456+01:00"), 0);
}

TEST(StopManager, NothingOnThePortStopsAtOnce)
{
    test::TempDataDir dir;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(app::stop_manager(1));  // port 1: nobody listens
    // With nobody listening there is nothing to wait for, so success must come without a shutdown
    // wait running its course.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(StopManager, AStuckManagerThatIsNotOursIsNotKilledAndStopFails)
{
    test::TempDataDir dir;
    // A "manager" that answers the health probe, ignores shutdown requests
    // and is not this executable (python3), recorded in the lock.
    int port = test::free_port();
    // fmt fills in the port and turns the doubled braces into single ones for the Python source.
    // GET answers as a healthy manager; POST says 200 and does nothing, so the request to shut
    // down seems accepted while the server runs on.
    std::string script = fmt::format(
        "import http.server\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "  def do_GET(s):\n"
        "    b=b'{{\"status\":\"ok\",\"role\":\"manager\"}}'\n"
        "    s.send_response(200); s.send_header('Content-Length', str(len(b))); s.end_headers(); s.wfile.write(b)\n"
        "  def do_POST(s): s.send_response(200); s.send_header('Content-Length','0'); s.end_headers()\n"
        "  def log_message(s,*a): pass\n"
        "http.server.HTTPServer(('127.0.0.1',{}),H).serve_forever()\n",
        port);
    std::ofstream(dir.path / "fake.py") << script;
    // exec replaces the shell with python3, so shell.pid() is the server's own pid, the one that
    // goes into the lock.
    ShellGroup shell("exec python3 " + (dir.path / "fake.py").string());
    pid_t fake = shell.pid();
    // Python needs a moment to start listening; the loop allows up to 20 seconds, 200 tries 100 ms
    // apart.
    for (int i = 0; i < 200 && !app::is_manager_up_on("127.0.0.1", port); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(app::is_manager_up_on("127.0.0.1", port));
    dir.write("manager.lock", fmt::format(R"({{"pid":{},"port":{},"hostname":"127.0.0.1","started_at":"2000-01-01T00:00:00+00:00"}})",
                                          fake, port));
    // Short waits keep the test quick: the two waits and the grace time add up to 2.1 seconds.
    app::StopTimings quick{.first_wait = 800ms, .second_wait = 800ms, .poll = 100ms, .kill_grace = 500ms};
    EXPECT_FALSE(app::stop_manager(static_cast<std::uint16_t>(port), quick));
    EXPECT_TRUE(platform::pid_running(fake));
    // The lock stays because the process it names is still running.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "manager.lock"));
}

TEST(ProcessTree, KillTreeLeavesNothingRunning)
{
    // An unusual length of sleep, so that other processes on the machine are unlikely to be
    // counted.
    const std::string marker = "1003.25";
    // Two sleeps are children of the shell. The third is started by a subshell that ends at once,
    // so it loses its parent and cannot be found by following parent links from the shell.
    ShellGroup shell("sleep " + marker + " & sleep " + marker + " & (sleep " + marker + " &) ; wait");
    for (int i = 0; i < 1000 && count_with_marker("sleep " + marker) < 3; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count_with_marker("sleep " + marker), 3);
    platform::kill_tree(shell.pid(), 500ms);
    // kill_tree does not stand in for the parent's wait: the shell is this process's child and is
    // collected here, after which the destructor skips its own wait.
    shell.reap();
    for (int i = 0; i < 1000 && count_with_marker("sleep " + marker) > 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count_with_marker("sleep " + marker), 0);
}

TEST(ProcessTree, ShellCommandWithChildrenIsKilledWholeOnTimeout)
{
    const std::string marker = "1004.75";
    platform::SpawnOptions o;
    o.program = platform::shell_path();
    o.args = platform::shell_args("sleep " + marker + " & sleep " + marker + " & wait");
    auto t0 = std::chrono::steady_clock::now();
    // The shell is still in "wait" when the 300 ms run out. A timeout is not an error: the result
    // is there, with timed_out set.
    auto r = platform::run_captured(o, {.timeout = 300ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);  // the sleeps would run for a quarter of an hour
    // Counted once, without a loop, so the children must be gone by the time run_captured returns.
    EXPECT_EQ(count_with_marker("sleep " + marker), 0);
}

TEST(ShellInfo, NamesFamiliesAndEnvironmentBlock)
{
    struct Case {
        const char* shell;
        const char* name;
        bool powershell, cmd;
    };
    // The name is the last part of the path, in lower case and without ".exe". For "/" nothing is
    // left, and the name falls back to "sh".
    const Case cases[] = {
        {"/usr/bin/Bash.EXE", "bash", false, false},
        {"C:/Windows/CMD.EXE", "cmd", false, true},
        {"/opt/pwsh", "pwsh", true, false},
        {"powershell", "powershell", true, false},
        {"/", "sh", false, false},
    };
    for (const auto& c : cases) {
        ::setenv("PELUNOX_SHELL", c.shell, 1);
        EXPECT_EQ(platform::shell_name(), c.name) << c.shell;
        EXPECT_EQ(platform::is_powershell(), c.powershell) << c.shell;
        EXPECT_EQ(platform::is_cmd(), c.cmd) << c.shell;
    }
    ::setenv("PELUNOX_SHELL", "/bin/bash", 1);
    // getenv gives null when HOME is not set, and a std::string must not be built from null.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/u", 1);
    // Compared as a whole, so a change of wording, spacing or order in the block has to be made
    // here too.
    EXPECT_EQ(platform::env_block(std::filesystem::path("/w")),
              "Here is some useful information about the environment you are running in:\n<env>\n  Platform: linux\n"
              "  Shell: bash\n  Working directory: /w\n  Home directory: /home/u\n</env>");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("PELUNOX_SHELL");
    EXPECT_EQ(platform::ui_surface_line(models::Surface::desktop),
              "  UI surface: desktop (browser visible in the app sidebar)");
    EXPECT_EQ(platform::ui_surface_line(models::Surface::manager), "  UI surface: manager (browser is headless)");
    platform::kill_pid_tree(dead_pid());  // no such process: returns normally
}

// Past its bound the log is rotated, the earlier lines kept in
// backend-error.log.1; each line carries its local time and zone.
TEST(BackendError, LogIsRotatedPastItsLimitAndStampedWithItsZone)
{
    struct Case {
        std::size_t size;
        bool rotated;
    };
    // One size on either side of the limit, so the pair shows that there is a bound but not its
    // exact value.
    for (auto c : {Case{300'000, true}, Case{262'000, false}}) {
        test::TempDataDir dir;
        dir.write("backend-error.log", std::string(c.size, 'x'));
        platform::set_backend_error("boom");
        auto text = dir.read("backend-error.log");
        EXPECT_EQ(std::filesystem::exists(dir.path / "backend-error.log.1"), c.rotated);
        if (c.rotated)
            EXPECT_EQ(dir.read("backend-error.log.1"), std::string(c.size, 'x'));
        // After a rotation the new log holds just the one line and is far shorter than the old;
        // otherwise the line is appended and the file grows. One comparison covers both rows.
        EXPECT_EQ(text.size() < c.size, c.rotated);
        // The pattern is tied to the end of the text but not to the start of a line, because the
        // filler has no line break and the appended stamp follows it directly.
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\] boom\n$)")))
            << text.substr(text.size() > 80 ? text.size() - 80 : 0);
        EXPECT_EQ(platform::last_backend_error(), std::optional<std::string>("boom"));
    }
}
