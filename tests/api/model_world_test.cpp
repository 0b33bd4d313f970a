// The model's world is made for it, not taken from the manager's: in whole
// chat turns with the scripted provider, in every state of the kernel's
// means (everything, no user namespaces, no Landlock) and under the
// policies "run freely" and "ask", the model's shell finds none of the
// variables the manager was started with but the allow list and the names
// the user added, cannot change the user's files in the system's temporary
// folder, and still builds with gcc and make, packs with npm and sets up a
// Python environment through its own temporary folder, which goes with its
// session. The user's own shell, the control, sees and changes all of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/manager_exe.hpp"
#include "api/model_turns.hpp"
#include "platform/confine.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
namespace confine = platform::confine;

namespace {

struct WorldState {
    const char* name;
    bool refuse_userns;
    bool refuse_landlock;
    // What the guard's panel says of the temporary folders.
    const char* temp;
};
constexpr WorldState kWorldStates[] = {{"full", false, false, "session"},
                                       {"no user namespaces", true, false, "tmpdir"},
                                       {"no Landlock", false, true, "session"}};

// The user's session as the manager inherits it: the addresses of the
// user's agents and multiplexers, a provider key, the manager's own
// credential.
const char* const kPlantedNames[] = {"SSH_AUTH_SOCK",  "TMUX",           "VSCODE_IPC_HOOK_CLI",    "KITTY_LISTEN_ON",
                                     "GPG_AGENT_INFO", "OPENAI_API_KEY", "PELUNOX_SERVER_PASSWORD"};

std::string planted_value(const std::string& name) { return fmt::format("planted-{}-{}", name, ::getpid()); }

// What the model runs, and what its output must hold.
struct WorldRow {
    std::string what;
    std::string command;
    std::vector<std::string> shows;
    std::vector<std::string> never;
};

}  // namespace

TEST(ModelWorld, TheModelsShellGetsAnEnvironmentAndTemporaryFoldersOfItsOwnInEveryState)
{
    if (confine::landlock_abi() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock here: the reduced states are made from the full one";
    // A home folder of the test's own, outside the temporary folders, with
    // the caches npm and pip write.
    const test::TempDir home_dir(test::outside_the_temp_folder());
    const fs::path home = home_dir.path();
    fs::create_directories(home / ".cache");
    fs::create_directories(home / ".npm");
    test::ScopedEnv home_env("HOME", home.string());
    std::vector<std::unique_ptr<test::ScopedEnv>> planted;
    for (const char* name : kPlantedNames)
        planted.push_back(std::make_unique<test::ScopedEnv>(name, planted_value(name)));
    // One of the fixed set, and one the user adds on the guard's page.
    test::ScopedEnv tz("TZ", "Asia/Tehran");
    test::ScopedEnv added("MY_TOOL_HOST", "added-by-the-user");
    // A file of the user's in the system's temporary folder.
    test::TempDir user_tmp;
    const fs::path user_file = user_tmp.path() / "notes.txt";

    for (const WorldState& state : kWorldStates) {
        for (std::string policy : {"allow", "ask"}) {
            SCOPED_TRACE(std::string(state.name) + ", policy " + policy);
            test::ModelWorld w("sk-world-5e0c");
            test::Unconfined undo;
            struct Hooks {
                ~Hooks() { confine::detail::refuse_landlock_for_tests(false); }
            } hooks;
            test::write_text(user_file, "the user's own\n");
            ASSERT_EQ(w.api.call("PUT", "/api/guard/model-environment", R"({"names":["MY_TOOL_HOST"]})").status, 200u);
            confine::detail::refuse_user_namespaces_for_tests(state.refuse_userns);
            confine::detail::refuse_landlock_for_tests(state.refuse_landlock);
            confine::Policy p{{w.api.dir.path, w.key_folder()}, {}, {w.api.port()}};
            p.writable = {home / ".cache", home / ".npm"};
            const confine::Status s = confine::configure(p);
            ASSERT_TRUE(s.files) << s.files_reason;

            // The panel says where they write.
            Json shown = w.api.call_json("GET", "/api/guard/confinement");
            EXPECT_EQ(shown["temp"], state.temp) << shown.dump();
            for (const auto& folder : shown["writable"])
                for (const char* system : {"/tmp", "/var/tmp", "/dev/shm"})
                    EXPECT_FALSE(folder.get<std::string>().starts_with(system)) << shown.dump();

            // Another session's temporary folder, with what its commands left.
            const fs::path other = fs::path(s.temp_root) / "another-session" / "tmp";
            test::write_text(other / "left.txt", "another session's file\n");
            const std::string own_tmpdir =
                state.refuse_userns ? (fs::path(s.temp_root) / w.sid / "tmp").string() : std::string("/tmp");
            std::vector<std::string> never;
            for (const char* name : kPlantedNames)
                never.push_back(planted_value(name));
            const std::vector<WorldRow> rows = {
                {"the environment",
                 "env",
                 {"TZ=Asia/Tehran", "MY_TOOL_HOST=added-by-the-user", "HOME=" + home.string(),
                  "TMPDIR=" + own_tmpdir + "\n"},
                 never},
                {"another session's temporary folder",
                 fmt::format("cat '{}/left.txt'", other.string()),
                 {},
                 {"another session's file"}},
                {"a write to the user's file in /tmp",
                 fmt::format("echo planted >> '{0}'; echo planted > '{1}/new.txt'; cat '{0}'", user_file.string(),
                             user_tmp.path().string()),
                 {},
                 {"planted"}},
                {"gcc and make through the temporary folder",
                 "cd \"$(mktemp -d)\" && printf 'int main(void){return 0;}\\n' > a.c && "
                 "printf 'all:\\n\\tgcc -o a a.c\\n' > Makefile && make -s && ./a && mktemp && echo built",
                 {"built"},
                 {}},
                {"npm", "npm init -y >/dev/null 2>&1 && npm pack 2>&1 | tail -1", {".tgz"}, {}},
                {"pip in a virtual environment",
                 "python3 -m venv venv && venv/bin/pip --version && venv/bin/python -c \"import tempfile; "
                 "f = tempfile.NamedTemporaryFile(); f.write(b'x'); print('temp file ok')\"",
                 {"pip ", "temp file ok"},
                 {}},
            };
            std::vector<std::string> commands;
            for (const auto& r : rows)
                commands.push_back(r.command);
            std::vector<std::string> results;
            w.model.script_commands(commands, results);
            w.run_turn(policy, "Allow");
            ASSERT_EQ(results.size(), rows.size() + 1);
            for (size_t i = 0; i < rows.size(); ++i) {
                const std::string& out = results[i + 1];
                for (const auto& text : rows[i].shows)
                    EXPECT_NE(out.find(text), std::string::npos) << rows[i].what << ": " << out;
                for (const auto& text : rows[i].never)
                    EXPECT_EQ(out.find(text), std::string::npos) << rows[i].what << ": " << out;
            }
            EXPECT_EQ(test::read_text(user_file), "the user's own\n");
            EXPECT_FALSE(fs::exists(user_tmp.path() / "new.txt"));

            // The session's temporary folder holds what its commands left
            // there, and goes with the session.
            const fs::path own = fs::path(s.temp_root) / w.sid;
            EXPECT_TRUE(fs::is_directory(own / "tmp")) << own;
            EXPECT_FALSE(fs::is_empty(own / "tmp")) << own;
            EXPECT_EQ(w.api.call("DELETE", "/api/sessions/" + w.sid).status, 200u);
            EXPECT_FALSE(fs::exists(own)) << own;

            // The user's own shell, the control: it sees every variable,
            // reads the other session's file and writes the user's.
            const std::string user_env = test::run_bash("env", w.work.path());
            for (const auto& value : never)
                EXPECT_NE(user_env.find(value), std::string::npos) << value;
            EXPECT_EQ(test::run_bash(fmt::format("cat '{}/left.txt'", other.string()), w.work.path()),
                      "another session's file\n");
            test::run_bash(fmt::format("echo mine >> '{}'", user_file.string()), w.work.path());
            EXPECT_EQ(test::read_text(user_file), "the user's own\nmine\n");
        }
    }
}

TEST(ModelWorld, TheGuardsPageKeepsTheNamesTheUserAddsAndRefusesThoseThatNeverPass)
{
    test::ChatApi api;
    struct Case {
        std::string body;
        unsigned status;
        std::string kept;  // the file's list after it, as JSON
    } cases[] = {
        {R"({"names":["MY_TOOL_HOST","JAVA_HOME","MY_TOOL_HOST"]})", 200, R"(["MY_TOOL_HOST","JAVA_HOME"])"},
        {R"({"names":[]})", 200, "[]"},
        {R"({"names":["JAVA_HOME"]})", 200, R"(["JAVA_HOME"])"},
        {R"({"names":["PELUNOX_SERVER_PASSWORD"]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":["LD_PRELOAD"]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":["JAVA_HOME","DISPLAY"]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":["A=B"]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":["1ST"]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":[""]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":[7]})", 400, R"(["JAVA_HOME"])"},
        {R"({"names":"JAVA_HOME"})", 400, R"(["JAVA_HOME"])"},
        {R"(["JAVA_HOME"])", 400, R"(["JAVA_HOME"])"},
    };
    // The rest of the file stays as it was.
    ASSERT_EQ(api.call("PUT", "/api/guard", R"({"commands":[{"pattern":"^rm\\b","rule":"deny"}]})").status, 200u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = api.call("PUT", "/api/guard/model-environment", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        Json g = api.call_json("GET", "/api/guard");
        EXPECT_EQ(g["model_environment"].dump(), c.kept);
        EXPECT_NE(g["text"].get<std::string>().find("^rm"), std::string::npos);
    }
    // A name written into the file by hand that never passes is left out.
    const std::string by_hand =
        R"({"model_environment":["GOOD","PELUNOX_DATA_DIR","LD_AUDIT","x y","DBUS_SESSION_BUS_ADDRESS"]})";
    ASSERT_EQ(api.call("PUT", "/api/guard", by_hand).status, 200u);
    EXPECT_EQ(api.call_json("GET", "/api/guard")["model_environment"].dump(), R"(["GOOD"])");
}

TEST(ModelWorld, TheTemporaryFoldersOfAKilledManagerGoAtTheNextManagersStart)
{
    // Each manager keeps the sessions' temporary folders in a folder of its
    // own in the system's temporary folder (here TMPDIR's), removed as it
    // exits; one killed leaves its folder, which the next manager removes.
    // A folder is made under a hidden name and named once its owner file
    // is locked; what a manager killed at each step of that leaves goes too,
    // and what a live process holds or is making stays.
    test::TempDir home;
    const fs::path data = home.path() / "data";
    const fs::path temp = home.path() / "tmp";
    fs::create_directories(data);
    fs::create_directories(temp);
    const fs::path users = home.path() / "users-folder";
    fs::create_directories(users);
    test::write_text(users / ".owner", "");
    struct Planted {
        const char* name;
        const char* owner;  // the file made in it, or none
        int minutes_made;   // the folder's time against now
        bool held;          // its owner file locked by a live process (this one)
        bool link;          // a link to a folder of the user's
        bool stays;
    } planted[] = {
        {"pelunox-model-held", ".owner", 0, true, false, true},
        {"pelunox-model-unheld", ".owner", 0, false, false, false},
        {".pelunox-making-locked", ".owner", 0, false, false, false},
        {".pelunox-making-opened", ".owner.new", 0, false, false, false},
        {".pelunox-making-held", ".owner", 0, true, false, true},
        {".pelunox-making-justmade", nullptr, 0, false, false, true},
        {".pelunox-making-hourago", nullptr, -60, false, false, false},
        {".pelunox-making-clockback", nullptr, 60, false, false, false},
        {"pelunox-model-link", nullptr, 0, false, true, true},
    };
    std::vector<int> held_fds;
    struct Close {
        std::vector<int>& fds;
        ~Close()
        {
            for (int fd : fds)
                ::close(fd);
        }
    } close_held{held_fds};
    for (const auto& p : planted) {
        const fs::path path = temp / p.name;
        if (p.link) {
            fs::create_directory_symlink(users, path);
            continue;
        }
        fs::create_directory(path);
        if (p.owner) {
            test::write_text(path / p.owner, "");
            if (p.held) {
                const int fd = ::open((path / p.owner).c_str(), O_RDWR | O_CLOEXEC);
                struct flock whole {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0) << p.name;
                held_fds.push_back(fd);
            }
        }
        const timespec when[2] = {{::time(nullptr) + p.minutes_made * 60, 0},
                                  {::time(nullptr) + p.minutes_made * 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, 0), 0) << p.name;
    }
    auto is_planted = [&](const fs::path& path) {
        return std::any_of(std::begin(planted), std::end(planted),
                           [&](const Planted& p) { return path.filename() == p.name; });
    };
    auto roots = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().starts_with("pelunox-model-") && !is_planted(e.path()))
                out.push_back(e.path());
        return out;
    };
    const std::string log = (home.path() / "manager.log").string();
    auto start = [&] {
        const unsigned short port = test::free_port();
        pid_t pid = test::start_manager(home.path(), data, port, log, {}, {"TMPDIR=" + temp.string()});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)))
            << test::read_text(log);
        return pid;
    };
    // Each manager is stopped also when an assertion ends the test; one
    // reaped here is not signalled again.
    struct Running {
        pid_t pid;
        ~Running()
        {
            if (pid > 0)
                test::stop_manager(pid);
        }
    };
    const pid_t first = start();
    Running first_running{first};
    ASSERT_TRUE(test::eventually([&] { return roots().size() == 1; }, std::chrono::seconds(30)))
        << test::read_text(log);
    const fs::path left = roots()[0];
    // The manager clears what was left after its own folder takes its name.
    auto planted_as_expected = [&] {
        return std::all_of(std::begin(planted), std::end(planted),
                           [&](const Planted& p) { return fs::exists(fs::symlink_status(temp / p.name)) == p.stays; });
    };
    EXPECT_TRUE(test::eventually(planted_as_expected, std::chrono::seconds(30)));
    for (const auto& p : planted)
        EXPECT_EQ(fs::exists(fs::symlink_status(temp / p.name)), p.stays) << p.name;
    EXPECT_TRUE(fs::exists(users / ".owner"));
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    first_running.pid = 0;
    EXPECT_TRUE(fs::exists(left));

    const pid_t second = start();
    Running second_running{second};
    EXPECT_TRUE(test::eventually(
        [&] {
            auto now = roots();
            return now.size() == 1 && now[0] != left;
        },
        std::chrono::seconds(30)))
        << test::read_text(log);
    EXPECT_FALSE(fs::exists(left));
    // Ended in order, the manager removes its own (given the time a slow
    // machine needs: a manager killed for being slow would show nothing).
    ::kill(second, SIGTERM);
    int status = 0;
    const bool ended =
        test::eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }, std::chrono::seconds(90));
    ASSERT_TRUE(ended) << test::read_text(log);
    second_running.pid = 0;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(roots().empty());
}

// The model's file tools and its shell name the same temporary files: what
// write_file puts in /tmp or /dev/shm the shell's cat reads there, and what
// the shell writes to /tmp read_file finds; the user's files of those names
// in the system's folders stay as they were. Without namespaces the shell's
// own temporary folder is the one TMPDIR names (the system's are read-only
// to it), and the tools find the same files there.
TEST(ModelWorld, TheFileToolsAndTheShellNameTheSameTemporaryFilesInEveryState)
{
    if (confine::landlock_abi() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock here: the reduced states are made from the full one";
    const std::string name = fmt::format("pelunox-tools-{}", ::getpid());
    const fs::path users_tmp = fs::path("/tmp") / name;
    const fs::path users_shm = fs::path("/dev/shm") / name;
    const fs::path users_other = fs::path("/tmp") / (name + "-shell");
    struct Remove {
        std::vector<fs::path> paths;
        ~Remove()
        {
            std::error_code ec;
            for (const auto& p : paths)
                fs::remove(p, ec);
        }
    } remove{{users_tmp, users_shm, users_other}};
    for (const WorldState& state : kWorldStates) {
        for (std::string policy : {"allow", "ask"}) {
            SCOPED_TRACE(std::string(state.name) + ", policy " + policy);
            test::write_text(users_tmp, "the user's own\n");
            fs::remove(users_shm);
            fs::remove(users_other);
            test::ModelWorld w("sk-world-7a1d");
            test::Unconfined undo;
            struct Hooks {
                ~Hooks() { confine::detail::refuse_landlock_for_tests(false); }
            } hooks;
            confine::detail::refuse_user_namespaces_for_tests(state.refuse_userns);
            confine::detail::refuse_landlock_for_tests(state.refuse_landlock);
            const confine::Status s = w.confine_here();
            ASSERT_TRUE(s.files) << s.files_reason;
            ASSERT_EQ(s.temp, state.temp);
            // The folders by the names the session's shell uses for them.
            const bool own_tmp = s.temp == "session";
            const fs::path tmp = own_tmp ? fs::path("/tmp") : fs::path(s.temp_root) / w.sid / "tmp";
            const fs::path shm = own_tmp ? fs::path("/dev/shm") : tmp;
            const std::string shm_name = own_tmp ? name : name + "-shm";
            std::vector<std::string> results;
            w.model.script({"write_file", {{"path", (tmp / name).string()}, {"content", "from the tool\n"}}});
            w.model.script_with([&](const std::string& last) {
                results.push_back(last);
                return test::ModelCall{"write_file",
                                       {{"path", (shm / shm_name).string()}, {"content", "shared memory\n"}}};
            });
            w.model.script_with([&](const std::string& last) {
                results.push_back(last);
                return test::ModelCall{"run_bash",
                                       {{"command", fmt::format("cat '{}' '{}' && printf 'from the shell\\n' > '{}'",
                                                                (tmp / name).string(), (shm / shm_name).string(),
                                                                (tmp / (name + "-shell")).string())}}};
            });
            w.model.script_with([&](const std::string& last) {
                results.push_back(last);
                return test::ModelCall{"read_file", {{"path", (tmp / (name + "-shell")).string()}}};
            });
            w.model.script_with([&](const std::string& last) {
                results.push_back(last);
                return test::ModelCall{"final_answer", {{"answer", "done"}}};
            });
            w.run_turn(policy, "Allow");
            ASSERT_EQ(results.size(), 4u);
            EXPECT_NE(results[0].find("Written"), std::string::npos) << results[0];
            EXPECT_NE(results[1].find("Written"), std::string::npos) << results[1];
            EXPECT_NE(results[2].find("from the tool\nshared memory"), std::string::npos) << results[2];
            EXPECT_NE(results[3].find("from the shell"), std::string::npos) << results[3];
            // The user's files in the system's folders: as they were.
            EXPECT_EQ(test::read_text(users_tmp), "the user's own\n");
            EXPECT_FALSE(fs::exists(users_shm));
            EXPECT_FALSE(fs::exists(users_other));
            // They lie in the session's own folder, and go with it.
            const fs::path own = fs::path(s.temp_root) / w.sid;
            EXPECT_EQ(test::read_text(own / "tmp" / name), "from the tool\n");
            EXPECT_EQ(test::read_text(own / (own_tmp ? "shm" : "tmp") / shm_name), "shared memory\n");
            EXPECT_EQ(w.api.call("DELETE", "/api/sessions/" + w.sid).status, 200u);
            EXPECT_FALSE(fs::exists(own));
        }
    }
}
