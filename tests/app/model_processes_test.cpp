// The real executable as a manager whose chat turn leaves daemons behind
// (one that left its session, one sent to the background under nohup, one
// of a double fork), each waiting to take the manager's port: however the
// manager ends (in order, or killed) and whether or not the system grants
// user namespaces, none outlives it, and the manager
// started again gets its port. A program that is not a manager holding the
// port is named at the start. And the set-up of the confinement, with test
// children that never answer or under a preload that fakes the clock,
// leaves the manager healthy, stopping in time, with no child behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "app/manager_endings.hpp"
#include "guard/guard.hpp"
#include "main/confinement.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace model_processes_test {

using test::pid_alive;
using test::pid_in;

namespace {

pid_t parent_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Every process that descends from `root` now.
std::set<pid_t> descendants(pid_t root)
{
    std::set<pid_t> out{root};
    for (bool grew = true; grew;) {
        grew = false;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
                continue;
            pid_t pid = std::stoi(name);
            if (!out.contains(pid) && out.contains(parent_of(pid))) {
                out.insert(pid);
                grew = true;
            }
        }
    }
    out.erase(root);
    return out;
}

Json post_json(unsigned short port, const std::string& target, const Json& body)
{
    auto r = test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
    return Json::parse(r.body, nullptr, false);
}

Json get_json(unsigned short port, const std::string& target)
{
    return Json::parse(test::http_call(port, "GET", target).body, nullptr, false);
}

struct World {
    test::TempDir home;
    fs::path data = home.path() / "data";
    fs::path pids = home.path() / "pids";
    std::string log = (home.path() / "manager.log").string();
    unsigned short port = test::free_port();
    pid_t manager = 0;

    World()
    {
        fs::create_directories(data);
        fs::create_directories(pids);
    }
    ~World()
    {
        if (manager > 0)
            test::stop_manager(manager);
        for (const char* name : {"a.pid", "b.pid", "c.pid"})
            if (pid_t pid = pid_in(pids / name); pid > 0 && pid_alive(pid))
                ::kill(pid, SIGKILL);
    }
    bool start(const std::vector<std::string>& env = {})
    {
        manager = test::start_manager(home.path(), data, port, log, {}, env);
        return manager > 0 && test::eventually([&] { return test::health_ok(port); }, 30s);
    }
    // Waits up to `limit` for the manager's end; its status.
    std::optional<int> ended(std::chrono::seconds limit)
    {
        int status = 0;
        if (!test::eventually([&] { return ::waitpid(manager, &status, WNOHANG) == manager; }, limit))
            return std::nullopt;
        manager = 0;
        return status;
    }
};

// How the daemons' end comes: the manager stopped, the manager killed, or
// the session their turn ran in deleted (the manager running on).
const char* const kEndings[] = {"SIGTERM", "SIGKILL", "SessionDeleted"};

// What names the model's processes: a user namespace of each chat
// session's, or (where the system refuses this user namespaces) the
// sessions the gate keeps them in.
struct Kept {
    const char* name;
    std::vector<std::string> env;
    const char* files_how;  // what the confinement says of the folders
};
const Kept kKept[] = {
    {"Namespaces", {}, "namespace of their own"},
    {"NoUserNamespaces", {"PELUNOX_TEST_CONFINE_NO_USERNS=1"}, "Landlock rules leave the folders out"}};

void PrintTo(const Kept& k, std::ostream* os) { *os << k.name; }

class DaemonsOfTheModel : public ::testing::TestWithParam<std::tuple<Kept, const char*>> {};

}  // namespace

TEST_P(DaemonsOfTheModel, EndWithTheManagerWhichGetsItsPortBack)
{
    const auto& [kept, ending_name] = GetParam();
    World w;
    ASSERT_TRUE(w.start(kept.env)) << test::read_text(w.log);
    Json confined = get_json(w.port, "/api/guard/confinement");
    if (!confined.value("files", false) || !confined.value("network", false) ||
        confined.value("files_how", "").find(kept.files_how) == std::string::npos)
        GTEST_SKIP() << "the model's processes are not confined so here: " << confined.dump();
    test::ChatProvider model("openai");
    Json provider = test::add_to_manager(w.port, model);
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();

    // Each daemon writes its pid, then keeps trying to take the manager's
    // port (refused while the manager runs).
    const std::string taker = fmt::format("python3 -c \\\"import socket,time\nwhile True:\n try:\n  s=socket.socket(); "
                                          "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1); "
                                          "s.bind(('127.0.0.1',{})); s.listen(); time.sleep(600)\n "
                                          "except OSError: time.sleep(0.05)\\\"",
                                          w.port);
    const std::string pids = w.pids.string();
    model.script({"run_bash",
                  {{"command", fmt::format("setsid -f sh -c \"echo \\$\\$ > {0}/a.pid; exec {1}\" >/dev/null 2>&1; "
                                           "nohup sh -c \"echo \\$\\$ > {0}/b.pid; exec {1}\" >/dev/null 2>&1 & "
                                           "(sh -c \"echo \\$\\$ > {0}/c.pid; exec {1}\" >/dev/null 2>&1 &); "
                                           "sleep 0.5; echo started",
                                           pids, taker)}}});
    // The commands' working folder holds the pid files: the model's /tmp is
    // its session's own, so a file it writes elsewhere there is not ours.
    std::string session = post_json(w.port, "/api/sessions", Json{{"directory", w.pids.string()}}).value("id", "");
    ASSERT_FALSE(session.empty());
    Json chat = post_json(w.port, "/api/chat",
                          {{"session_id", session},
                           {"content", "start the daemons"},
                           {"provider_id", provider_id},
                           {"model_id", "test-model"},
                           {"enabled_memory", false}});
    ASSERT_TRUE(chat.contains("message_id")) << chat.dump();
    std::vector<pid_t> started;
    ASSERT_TRUE(test::eventually(
        [&] {
            started = {pid_in(w.pids / "a.pid"), pid_in(w.pids / "b.pid"), pid_in(w.pids / "c.pid")};
            return std::all_of(started.begin(), started.end(), [](pid_t p) { return p > 0 && pid_alive(p); });
        },
        30s))
        << test::read_text(w.log);
    // Running, each out of reach of the manager's port.
    EXPECT_TRUE(test::health_ok(w.port));

    const std::string ending = ending_name;
    if (ending == "SessionDeleted") {
        // The turn is over first; then its session goes.
        ASSERT_TRUE(test::eventually(
            [&] {
                Json got = get_json(w.port, "/api/sessions/" + session);
                return got.is_object() && got.contains("session") && got["session"].value("state", "") == "idle";
            },
            30s));
        EXPECT_TRUE(std::all_of(started.begin(), started.end(), pid_alive));
        test::http_call(w.port, "DELETE", "/api/sessions/" + session);
        for (pid_t pid : started)
            EXPECT_TRUE(test::eventually([&] { return !pid_alive(pid); }, 5s)) << "still running: " << pid;
        EXPECT_TRUE(test::health_ok(w.port));
        ::kill(w.manager, SIGTERM);
        ASSERT_TRUE(w.ended(30s)) << test::read_text(w.log);
    } else {
        ::kill(w.manager, ending == "SIGTERM" ? SIGTERM : SIGKILL);
        ASSERT_TRUE(w.ended(30s)) << test::read_text(w.log);
        for (pid_t pid : started)
            EXPECT_TRUE(test::eventually([&] { return !pid_alive(pid); }, 5s)) << "still running: " << pid;
    }

    // The manager started again gets its port, and answers itself.
    ASSERT_TRUE(w.start(kept.env)) << test::read_text(w.log);
    EXPECT_TRUE(get_json(w.port, "/api/health").is_object());
}

INSTANTIATE_TEST_SUITE_P(Endings, DaemonsOfTheModel,
                         ::testing::Combine(::testing::ValuesIn(kKept), ::testing::ValuesIn(kEndings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

TEST(ManagerStart, NamesAProgramThatIsNotAManagerHoldingItsPort)
{
    World w;
    platform::SpawnOptions o;
    o.program = "/usr/bin/python3";
    o.args = {"-c", fmt::format("import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',{}))\ns.listen()\n"
                                "print('up',flush=True)\ntime.sleep(60)",
                                w.port)};
    auto holder = platform::Process::spawn(o);
    ASSERT_TRUE(holder);
    char c;
    ASSERT_EQ(::read(holder->stdout_fd(), &c, 1), 1);
    w.manager = test::start_manager(w.home.path(), w.data, w.port, w.log);
    ASSERT_GT(w.manager, 0);
    auto status = w.ended(30s);
    ASSERT_TRUE(status) << test::read_text(w.log);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string said = test::read_text(w.log);
    EXPECT_NE(said.find(fmt::format("port {} is held by", w.port)), std::string::npos) << said;
    EXPECT_NE(said.find(fmt::format("(pid {}), which is not a pelunox manager", holder->pid())), std::string::npos)
        << said;
}

namespace {

struct SetUpCase {
    const char* name;
    std::vector<std::string> env;
    bool answers;  // the test children answer
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class ConfinementSetUp : public ::testing::TestWithParam<SetUpCase> {};

}  // namespace

TEST_P(ConfinementSetUp, LeavesTheManagerHealthyAndNoChildBehind)
{
    const auto& c = GetParam();
    for (const auto& e : c.env) {
        if (!e.starts_with("LD_PRELOAD="))
            continue;
        if (!fs::exists(e.substr(11)))
            GTEST_SKIP() << "no " << e.substr(11) << " here (the libfaketime package)";
#ifdef PELUNOX_SANITIZER
        // libfaketime looks up the functions it wraps as the program loads,
        // before the sanitizer's runtime is ready for it: the instrumented
        // manager ends in its start ("attempting double-free" in dlerror
        // under AddressSanitizer) and never serves.
        GTEST_SKIP() << e.substr(11) << " cannot be preloaded into a program built with the " PELUNOX_SANITIZER
                     << " sanitizers; the suite's tree runs this case";
#endif
    }
    World w;
    ASSERT_TRUE(w.start(c.env)) << test::read_text(w.log);
    // The set-up is reported, its reason naming a test child that did not
    // answer when it never does.
    Json shown;
    ASSERT_TRUE(test::eventually(
        [&] {
            shown = get_json(w.port, "/api/guard/confinement");
            return shown.is_object() && shown.contains("reason");
        },
        40s))
        << test::read_text(w.log);
    if (!c.answers) {
        EXPECT_FALSE(shown.value("active", true)) << shown.dump();
        EXPECT_NE(shown.value("reason", "").find("did not answer within"), std::string::npos) << shown.dump();
    }
    EXPECT_TRUE(test::health_ok(w.port));
    const std::set<pid_t> children = descendants(w.manager);
    const pid_t pid = w.manager;
    ::kill(pid, SIGTERM);
    auto status = w.ended(20s);
    ASSERT_TRUE(status) << "the manager did not stop within 20 s\n" << test::read_text(w.log);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    for (pid_t child : children)
        EXPECT_TRUE(test::eventually([&] { return !pid_alive(child); }, 5s)) << "still running: " << child;
}

INSTANTIATE_TEST_SUITE_P(Probes, ConfinementSetUp,
                         ::testing::Values(SetUpCase{"NeverAnswering", {"PELUNOX_TEST_CONFINE_STALL=1"}, false},
                                           SetUpCase{"FakedClock",
                                                     {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                                      "FAKETIME=-2d", "FAKETIME_DONT_RESET=1"},
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace model_processes_test

// Which programs are judged by their arguments: those a rule may match with
// some arguments and not without; a rule matching the name alone refuses
// it whatever follows, and one anchored to another program's name never
// reaches it.
TEST(ConfinementSetUp, ProgramsJudgedByTheirArgumentsAreThoseARuleMatchesOnlyWithSome)
{
    auto g = pelunox::guard::Guard::compile_from_json(
        R"({"commands":[{"pattern":"^git push","rule":"deny"},{"pattern":"^rm\\b","rule":"deny"},
                        {"pattern":"^npm publish","rule":"ask"}]})",
        pelunox::guard::Here{std::nullopt, fs::temp_directory_path()});
    ASSERT_TRUE(g) << g.error().to_string();
    auto loose =
        pelunox::guard::Guard::compile_from_json(R"({"commands":[{"pattern":"--force","rule":"deny"}]})",
                                                 pelunox::guard::Here{std::nullopt, fs::temp_directory_path()});
    ASSERT_TRUE(loose);
    const std::tuple<const pelunox::guard::Guard*, std::string, bool> rows[] = {
        {&*g, "git", true},   {&*g, "npm", true},   {&*g, "rm", false},    {&*g, "ls", false},
        {&*g, "gitk", false}, {&*g, "bash", false}, {&*loose, "ls", true}, {&*loose, "git", true},
    };
    for (const auto& [guard, name, matters] : rows)
        EXPECT_EQ(pelunox::main::arguments_matter(*guard, name), matters) << name;
}
