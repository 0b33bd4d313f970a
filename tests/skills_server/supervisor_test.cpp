// The supervisor over a real catalogue: external servers in python3 and
// node (ready, reuse, never ready, exiting at once, a recorded port held by
// socat), endpoint skills served in-process, boot selection, and shutdown
// leaving no child and no port behind.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>

#include "core/json/json.hpp"
#include "local_http.hpp"
#include "platform/proc.hpp"
#include "platform/process.hpp"
#include "script_host/peer_process.hpp"
#include "skills/server/embedded_server.hpp"
#include "skills/server/server_record.hpp"
#include "skills/server/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/run_loop.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills::server {
namespace {

namespace fs = std::filesystem;
const std::string kServerScripts = SKILLS_SERVER_PEERS_DIR;

std::uint16_t url_port(const std::string& url) { return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))); }

std::string cmdline_of(pid_t pid)
{
    std::string cmd = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    return cmd;
}

class Supervisor : public ::testing::Test {
protected:
    Supervisor() : skills_dir_(tmp_.path() / "config" / "ai" / "skills") {}

    // A skill folder; `server` copies a test server script into it.
    void add_skill(const std::string& name, const std::string& front, const std::string& server_file = "",
                   const std::string& mode = "ok")
    {
        fs::path dir = skills_dir_ / name;
        test::write_text(dir / "SKILL.md", "---\nname: " + name + "\ndescription: test\n" + front + "---\nBody\n");
        if (!server_file.empty())
            fs::copy_file(kServerScripts + "/" + server_file, dir / server_file);
        test::write_text(dir / "mode", mode);
    }

    SkillManager manager() { return SkillManager::with_dir(skills_dir_); }

    // External servers of this test's skills now running.
    size_t count_servers() const
    {
        size_t n = 0;
        for (const auto& cmd : test::running_command_lines())
            n += cmd.find("--dir " + skills_dir_.string()) != std::string::npos;
        return n;
    }

    Result<std::optional<std::string>> ensure(SkillManager m, const std::string& name)
    {
        return test::run_loop(ensure_server(std::move(m), name));
    }

    test::TempDir tmp_;
    fs::path skills_dir_;
};

TEST_F(Supervisor, ExternalServersStartAndAreReused)
{
    add_skill("py", "server: skill_server.py\n", "skill_server.py");
    add_skill("js", "env: node\nserver: skill_server.js\n", "skill_server.js");
    auto m = manager();
    for (const char* name : {"py", "js"}) {
        SCOPED_TRACE(name);
        auto url = ensure(m, name);
        ASSERT_TRUE(url) << url.error().message();
        ASSERT_TRUE(*url);
        auto skill = m.get(name);
        ASSERT_TRUE(skill && skill->pid);
        EXPECT_EQ(skill->state.port, url_port(**url));
        fs::path dir = skills_dir_ / name;
        std::string script = (dir / (std::string(name) == "py" ? "skill_server.py" : "skill_server.js")).string();
        // The program as the search path found it, then exactly these arguments.
        std::string cmd = cmdline_of(static_cast<pid_t>(*skill->pid));
        EXPECT_NE(cmd.find(std::string(name) == "py" ? "python3 " : "node "), std::string::npos) << cmd;
        EXPECT_TRUE(cmd.ends_with(fmt::format(" {} --port {} --dir {} ", script, skill->state.port, dir.string())))
            << cmd;
        EXPECT_EQ(test::local_http(url_port(**url), "GET", "/").status, 200);
        auto again = ensure(m, name);
        ASSERT_TRUE(again && *again);
        EXPECT_EQ(**again, **url);
        EXPECT_EQ(m.get(name)->pid, skill->pid);  // nothing new started
        EXPECT_NE(test::read_text(dir / "server.log").find("starting"), std::string::npos);
    }
    m.shutdown_all();
}

TEST_F(Supervisor, AServerThatDiesIsNotRunningAtOnce)
{
    add_skill("py", "server: skill_server.py\n", "skill_server.py");
    auto m = manager();
    auto url = ensure(m, "py");
    ASSERT_TRUE(url && *url);
    const auto pid = static_cast<pid_t>(*m.get("py")->pid);
    const fs::path record = skills_dir_ / ".servers" / "py.json";
    EXPECT_TRUE(fs::exists(record));
    ::kill(pid, SIGKILL);
    // Noticed and reaped without anyone asking: the skill's process id goes,
    // its record too, and no zombie stays behind.
    EXPECT_TRUE(test::eventually([&] { return !m.get("py")->pid; }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    for (const auto& skill : m.list_json())
        if (skill["name"] == "py") {
            EXPECT_EQ(skill["server_running"], false);
        }
}

TEST_F(Supervisor, AServerLeftByAnEarlierManagerIsStoppedBeforeANewOneStarts)
{
    add_skill("py", "server: skill_server.py\n", "skill_server.py");
    auto earlier = manager();
    auto first = ensure(earlier, "py");
    ASSERT_TRUE(first && *first);
    const auto old_pid = static_cast<pid_t>(*earlier.get("py")->pid);

    // A second catalogue over the folder knows nothing of that child (as a
    // manager started after a crash), only its record.
    auto later = manager();
    auto second = ensure(later, "py");
    ASSERT_TRUE(second && *second) << second.error().message();
    const auto new_pid = static_cast<pid_t>(*later.get("py")->pid);
    EXPECT_NE(new_pid, old_pid);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(old_pid) + "/cmdline") &&
                 !test::read_text("/proc/" + std::to_string(old_pid) + "/cmdline").empty())
        << "the earlier server is stopped";
    EXPECT_EQ(count_servers(), 1u);
    EXPECT_EQ(test::local_http(url_port(**second), "GET", "/").status, 200);
    // The earlier catalogue notices the end of its server; the record, which
    // names the new one by now, stays.
    EXPECT_TRUE(test::eventually([&] { return !earlier.get("py")->pid; }, std::chrono::seconds(10)));
    earlier.shutdown_all();
    auto record = read_server_record(skills_dir_, skills_dir_ / "py");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, new_pid);
    later.shutdown_all();
    EXPECT_EQ(count_servers(), 0u);

    // A record whose process is gone, or whose pid now belongs to another
    // program, stops nothing.
    test::write_text(skills_dir_ / ".servers" / "py.json",
                     fmt::format(R"({{"pid":{},"started":1,"port":1}})", ::getpid()));
    EXPECT_FALSE(stop_recorded_server(skills_dir_, skills_dir_ / "py"));
    EXPECT_FALSE(fs::exists(skills_dir_ / ".servers" / "py.json"));
}

TEST_F(Supervisor, TheEndOfAServerLeavesTheRecordOfAnotherOne)
{
    // Whichever way this catalogue's server ends, a record that names
    // another server of the skill by then is not this server's to remove.
    add_skill("py", "server: skill_server.py\n", "skill_server.py");
    const fs::path dir = skills_dir_ / "py";
    platform::SpawnOptions sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"300"};
    auto other = platform::Process::spawn(sleeper);
    ASSERT_TRUE(other);
    auto m = manager();
    struct Ending {
        const char* name;
        std::function<void(pid_t)> end;
    };
    const Ending endings[] = {
        {"stopped by its catalogue", [&](pid_t) { m.kill_child("py"); }},
        {"died",
         [&](pid_t pid) {
             ::kill(pid, SIGKILL);
             EXPECT_TRUE(test::eventually([&] { return !m.get("py")->pid; }, std::chrono::seconds(10)));
         }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        auto url = ensure(m, "py");
        ASSERT_TRUE(url && *url) << (url ? "" : url.error().message());
        const auto pid = static_cast<pid_t>(*m.get("py")->pid);
        auto own = read_server_record(skills_dir_, dir);
        ASSERT_TRUE(own);
        ASSERT_EQ(own->pid, pid);
        write_server_record(skills_dir_, dir, other->pid(), 1);
        ending.end(pid);
        EXPECT_FALSE(m.child_alive("py"));
        auto record = read_server_record(skills_dir_, dir);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->pid, other->pid());
    }
    remove_server_record(skills_dir_, dir);
    // Its own record does go with it.
    auto url = ensure(m, "py");
    ASSERT_TRUE(url && *url);
    m.kill_child("py");
    EXPECT_FALSE(fs::exists(server_record_path(skills_dir_, dir)));
    other->kill_tree();
    (void)other->reap();
}

TEST_F(Supervisor, AServerOfAnotherLiveProcessIsUsedAsItIs)
{
    // The server of another process that still runs (here: started by this
    // test, recorded as started by a live "sleep") is neither stopped nor
    // doubled: its address is the answer.
    add_skill("py", "server: skill_server.py\n", "skill_server.py");
    const fs::path dir = skills_dir_ / "py";
    const auto port = test::free_port();
    platform::SpawnOptions server;
    server.program = "python3";
    server.args = {(dir / "skill_server.py").string(), "--port", std::to_string(port), "--dir", dir.string()};
    server.stdout_mode = server.stderr_mode = platform::Stdio::Null;
    auto running = platform::Process::spawn(server);
    ASSERT_TRUE(running) << running.error().message();
    platform::SpawnOptions sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"300"};
    auto owner = platform::Process::spawn(sleeper);
    ASSERT_TRUE(owner);
    ASSERT_TRUE(test::eventually([&] { return test::local_http(port, "GET", "/").status == 200; },
                                 std::chrono::seconds(10)));
    test::write_text(skills_dir_ / ".servers" / "py.json",
                     Json{{"pid", running->pid()},
                          {"started", platform::process_start_time(running->pid()).value_or(0)},
                          {"port", port},
                          {"owner", owner->pid()},
                          {"owner_started", platform::process_start_time(owner->pid()).value_or(0)}}
                         .dump());
    auto m = manager();
    auto url = ensure(m, "py");
    ASSERT_TRUE(url && *url) << (url ? "" : url.error().message());
    EXPECT_EQ(**url, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(stop_recorded_server(skills_dir_, dir));
    EXPECT_EQ(count_servers(), 1u);
    EXPECT_FALSE(running->exit_status().value());
    // Once its owner is gone, it is an orphan like any other.
    owner->kill_tree();
    (void)owner->reap();
    EXPECT_TRUE(stop_recorded_server(skills_dir_, dir));
    EXPECT_TRUE(running->wait_exit(std::chrono::seconds(10)).value());
}

TEST_F(Supervisor, ServersThatNeverBecomeReady)
{
    add_skill("never", "server: skill_server.py\n", "skill_server.py", "404");
    add_skill("gone", "server: skill_server.py\n", "skill_server.py", "exit");
    auto m = manager();
    m.set_external_ready_wait(std::chrono::milliseconds(2000));
    auto never = ensure(m, "never");
    m.set_external_ready_wait(std::chrono::milliseconds(8000));
    auto started = std::chrono::steady_clock::now();
    auto gone = ensure(m, "gone");
    auto gone_took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(never);
    auto skill = m.get("never");
    EXPECT_EQ(never.error().message(),
              fmt::format("Skill 'never' server at http://127.0.0.1:{} did not become healthy within 2s. Check the log at {}",
                          skill->state.port, (skills_dir_ / "never" / "server.log").string()));
    EXPECT_NE(skill->state.port, 0);  // the port stays recorded
    EXPECT_FALSE(skill->pid);
    EXPECT_FALSE(m.child_alive("never"));
    ASSERT_FALSE(gone);
    EXPECT_LT(gone_took, std::chrono::milliseconds(5000));  // the exit ends the wait, not the 8 s
    EXPECT_TRUE(gone.error().message().find("within 8s") != std::string::npos) << gone.error().message();
}

TEST_F(Supervisor, ARecordedPortHeldByAnotherProgramIsReplaced)
{
    add_skill("held", "server: skill_server.py\n", "skill_server.py");
    auto m = manager();
    std::uint16_t held = test::free_port();
    m.set_server("held", held, std::nullopt);
    test::PeerProcess socat(fmt::format("echo ready; exec socat TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork SYSTEM:'echo HTTP/1.0 200 OK; echo'", held));
    for (int i = 0; i < 50 && test::local_http(held, "GET", "/").status == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto url = ensure(m, "held");
    ASSERT_TRUE(url && *url) << (url ? "" : url.error().message());
    EXPECT_NE(url_port(**url), held);
    EXPECT_EQ(m.get("held")->state.port, url_port(**url));
    EXPECT_EQ(test::local_http(url_port(**url), "GET", "/").body, "python skill server");
    m.shutdown_all();
}

TEST_F(Supervisor, EndpointSkillsAreServedInProcess)
{
    add_skill("both", "server: skill_server.py\n", "skill_server.py");
    test::write_text(skills_dir_ / "both" / "server" / "endpoints" / "e.js", "return 1;");
    add_skill("plain", "");
    auto m = manager();
    auto url = ensure(m, "both");
    ASSERT_TRUE(url && *url);
    EXPECT_FALSE(m.get("both")->pid);
    EXPECT_FALSE(m.child_alive("both"));
    EXPECT_EQ(m.get("both")->state.port, url_port(**url));
    auto nothing = ensure(m, "plain");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(ensure(m, "absent").error().message(), "Skill 'absent' not found.");
    stop_server(m, "both");
    EXPECT_EQ(m.get("both")->state.port, 0);
    EXPECT_EQ(test::local_http(url_port(**url), "GET", "/").status, 0);
}

TEST_F(Supervisor, BootStartsEligibleSkillsAndShutdownOfEveryCompanyLeavesNothing)
{
    add_skill("installed", "server: skill_server.py\n", "skill_server.py");
    add_skill("installing", "server: skill_server.py\n", "skill_server.py");
    add_skill("builtin", "");
    test::write_text(skills_dir_ / "builtin" / "server" / "endpoints" / "e.js", "return 1;");
    auto m = manager();
    m.mark_installed("installed");
    m.set_status("installing", kStatusInstalling, std::nullopt);
    pelunox::http::EventLoop loop;
    spawn_boot_servers(m, loop.executor());
    loop.run();  // every boot task has ended
    EXPECT_TRUE(m.child_alive("installed"));
    EXPECT_FALSE(m.get("installing")->pid);
    auto builtin_url = embedded_running_url(embedded_key(skills_dir_ / "builtin", "builtin"));
    ASSERT_TRUE(builtin_url);
    std::vector<std::uint16_t> ports = {m.get("installed")->state.port, url_port(*builtin_url)};

    // Another company's catalogue with a server of the same name.
    fs::path theirs = tmp_.path() / "config" / "ai" / "skills-acme";
    test::write_text(theirs / "installed" / "SKILL.md", "---\nname: installed\nserver: skill_server.py\n---\n");
    fs::copy_file(kServerScripts + "/skill_server.py", theirs / "installed" / "skill_server.py");
    test::write_text(theirs / "installed" / "mode", "ok");
    auto acme = SkillManager::with_dir(theirs);
    auto their_url = ensure(acme, "installed");
    ASSERT_TRUE(their_url && *their_url) << (their_url ? "no server" : their_url.error().message());
    ports.push_back(url_port(**their_url));
    EXPECT_NE(ports.back(), ports.front());

    shutdown_all_servers({m, acme});
    for (const auto& cmd : test::running_command_lines())
        EXPECT_EQ(cmd.find(tmp_.path().string()), std::string::npos) << cmd;
    for (auto port : ports)
        EXPECT_EQ(test::local_http(port, "GET", "/").status, 0) << port;
}

}  // namespace
}  // namespace pelunox::skills::server
