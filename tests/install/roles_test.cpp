// The executable's roles as a user first meets them: one version, help that
// starts nothing, the cli finding the data folder's manager wherever it
// listens, and a data folder that goes where a user's data goes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <fmt/format.h>

#include "app/lock.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "core/version.hpp"
#include "install/sandbox.hpp"
#include "models/data_dir.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::install_test;

namespace {

// A copy of the executable at `file`: a hard link where the folders share a
// file system (the program finds itself by that name), else a copy.
void place_executable(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::error_code ec;
    fs::create_hard_link(PELUNOX_BIN, file, ec);
    if (ec)
        fs::copy_file(PELUNOX_BIN, file);
}

}  // namespace

TEST(Version, EveryRoleAnswersTheSameVersion)
{
    Sandbox box;
    const std::string version = "pelunox " + std::string(program_version()) + "\n";
    const std::vector<std::vector<std::string>> asks = {
        {"--version"},
        {"-V"},
        {"manager", "--version"},
        {"web", "--version"},
        {"stop", "--version"},
        {"upgrade", "--version"},
        {"cli", "--version"},
        {"cli", "version"},
        {"--port", "9", "manager", "--version"},
    };
    for (const auto& args : asks) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        auto ran = box.run(PELUNOX_BIN, args, box.root() / "data");
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.out, version);
        EXPECT_EQ(ran.err, "");
    }
    EXPECT_FALSE(fs::exists(box.root() / "data"));
}

TEST(Help, EveryRoleHasItsOwnText)
{
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string begins;
    };
    const Case cases[] = {
        {{"--help"}, "NAME\n\tpelunox"},
        {{"manager", "--help"}, "Usage: pelunox manager "},
        {{"web", "-h"}, "Usage: pelunox web "},
        {{"stop", "--help"}, "Usage: pelunox stop "},
        {{"upgrade", "--help"}, "Usage: pelunox upgrade\n"},
        {{"cli", "--help"},
         "NAME\n\tpelunox \xE2\x80\x94 the PeluNox AI IDE in your terminal\n\nSYNOPSIS\n\tpelunox cli"},
    };
    std::set<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto ran = box.run(PELUNOX_BIN, c.args, box.root() / "data");
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_TRUE(ran.out.starts_with(c.begins)) << ran.out;
        EXPECT_NE(ran.out.find("version"), std::string::npos) << "each says how to ask for the version:\n" << ran.out;
        texts.insert(ran.out);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
}

// The relay program answers its help, its version and a refused argument
// before it reads its environment: with a token and an address set, none of
// them starts a relay (a started one would run until stopped).
TEST(RelayProgram, HelpVersionAndRefusalsStartNothing)
{
    Sandbox box;
    const std::uint16_t port = test::free_port();
    struct Case {
        std::string arg;
        int code;
        std::string out_begins, err;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: pelunox-bridge [--help | --version]\n", ""},
        {"-h", 0, "Usage: pelunox-bridge", ""},
        {"--version", 0, "pelunox-bridge " + std::string(program_version()) + "\n", ""},
        {"-V", 0, "pelunox-bridge " + std::string(program_version()) + "\n", ""},
        {"--bind", 2, "", "pelunox-bridge: unknown argument '--bind' (try --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const std::string line =
            fmt::format("PNX_BRIDGE_MANAGER_TOKEN=secret-token PNX_BRIDGE_BIND=127.0.0.1:{} exec \"$0\" \"$1\"", port);
        auto ran = box.run("/bin/sh", {"-c", line, PELUNOX_BRIDGE_BIN, c.arg}, std::nullopt, std::nullopt,
                           std::chrono::seconds(10));
        EXPECT_EQ(ran.code, c.code) << ran.err;
        EXPECT_TRUE(ran.out.starts_with(c.out_begins)) << ran.out;
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.out.find("secret-token"), std::string::npos);
        if (c.arg == "--help")
            EXPECT_NE(ran.out.find("--version"), std::string::npos) << ran.out;
    }
}

// A usage error ends every program the same way: its message on standard
// error and status 2, nothing started.
TEST(UsageErrors, EndWithOneStatusInEveryProgram)
{
    Sandbox box;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{PELUNOX_BIN, "foo"}, "error: unknown argument \"foo\""},
        {{PELUNOX_BIN, "--port", "x"}, "error: invalid port"},
        {{PELUNOX_BIN, "cli", "--frobnicate", "hello"}, "pelunox: unknown flag `--frobnicate`"},
        {{PELUNOX_BRIDGE_BIN, "--bind"}, "pelunox-bridge: unknown argument '--bind'"},
    };
    for (const auto& [command, says] : cases) {
        SCOPED_TRACE(command[1]);
        auto ran = box.run(command[0], {command.begin() + 1, command.end()}, box.root() / "data", std::nullopt,
                           std::chrono::seconds(20));
        EXPECT_EQ(ran.code, 2) << ran.err;
        EXPECT_TRUE(ran.err.starts_with(says)) << ran.err;
        EXPECT_FALSE(fs::exists(box.root() / "data"));
    }
}

// Help, the version and a refused flag answer at once: no manager is
// started, so neither the data folder nor its log comes to be.
TEST(Cli, HelpVersionAndRefusalsStartNothing)
{
    Sandbox box;
    const fs::path data = box.root() / "data";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_begins, err_begins;
    };
    const Case cases[] = {
        {{"cli", "--help"}, 0, "NAME\n", ""},
        {{"cli", "-h"}, 0, "NAME\n", ""},
        {{"cli", "help"}, 0, "NAME\n", ""},
        {{"cli", "ask", "--help"}, 0, "NAME\n", ""},
        {{"cli", "--version"}, 0, "pelunox ", ""},
        {{"cli", "--frobnicate", "hello"}, 2, "", "pelunox: unknown flag `--frobnicate`"},
        {{"cli", "--model"}, 2, "", "usage: pelunox cli"},
        {{"cli", "loop"}, 2, "", "usage: pelunox cli loop \"<goal>\""},
        {{"cli", "loop", "--max", "3"}, 2, "", "usage: pelunox cli loop \"<goal>\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto ran = box.run(PELUNOX_BIN, c.args, data, std::nullopt, std::chrono::seconds(20));
        EXPECT_EQ(ran.code, c.code) << ran.err;
        EXPECT_TRUE(ran.out.starts_with(c.out_begins)) << ran.out;
        EXPECT_TRUE(ran.err.starts_with(c.err_begins)) << ran.err;
        EXPECT_FALSE(fs::exists(data)) << "a manager was started for the data folder";
        EXPECT_FALSE(fs::exists(box.user_data())) << "a manager was started for the user's data folder";
    }
}

// The folder's manager listens on a port of its own: the cli finds it from
// the lock file and talks to it, starting no manager of its own.
TEST(Cli, TalksToTheFolderManagerOnItsPort)
{
    Sandbox box;
    const fs::path data = box.root() / "data";
    const auto port = test::free_port();
    auto manager =
        box.start(PELUNOX_BIN, {"manager", "--port", std::to_string(port)}, data, box.root() / "manager.out");
    ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
    const std::string lock = test::read_text(data / "manager.lock");
    ASSERT_NE(lock.find("\"port\":" + std::to_string(port)), std::string::npos) << lock;

    const auto began = std::chrono::steady_clock::now();
    auto ran = box.run(PELUNOX_BIN, {"cli", "sessions"}, data, std::nullopt, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    // A cli that missed the manager starts one, which writes manager.log in
    // the folder, and waits ten seconds for it to answer.
    EXPECT_FALSE(fs::exists(data / "manager.log")) << test::read_text(data / "manager.log");
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(test::read_text(data / "manager.lock"), lock) << "the same manager holds the folder";
    EXPECT_TRUE(app::is_manager_up_on("127.0.0.1", port));
    end(manager);
}

// The roles that reach a running manager (the cli, stop and web) find the
// data folder's own from its lock, on a port of its own, whatever --port
// names: a manager of another data folder listens on the port given, and is
// neither asked to stop nor served a second interface.
TEST(Roles, FindTheDataFolderManagerFromItsLock)
{
    struct Case {
        std::string role;
        std::vector<std::string> args;  // after the role; "{other}" is the other folder's port
        bool stops_it;                  // the folder's manager is gone afterwards
        std::string says;               // on standard output; "{port}" is the folder manager's port
    };
    const Case cases[] = {
        {"cli", {"--port", "{other}", "sessions"}, false, ""},
        {"stop", {"--port", "{other}"}, true, "PeluNox manager stopped — nothing left running on :{port}.\n"},
        {"web", {"--no-browser", "--port", "{other}"}, false, "Backend listening on http://127.0.0.1:{port}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        Sandbox box;
        const fs::path data = box.root() / "data", other_data = box.root() / "other";
        const auto port = test::free_port();
        auto manager =
            box.start(PELUNOX_BIN, {"manager", "--port", std::to_string(port)}, data, box.root() / "manager.out");
        const auto other_port = test::free_port();
        auto other = box.start(PELUNOX_BIN, {"manager", "--port", std::to_string(other_port)}, other_data,
                               box.root() / "other.out");
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
        ASSERT_TRUE(wait_until_up(other_port)) << test::read_text(box.root() / "other.out");
        const std::string lock = test::read_text(data / "manager.lock");

        std::vector<std::string> args = {c.role};
        for (const auto& a : c.args)
            args.push_back(a == "{other}" ? std::to_string(other_port) : a);
        const std::string says = fmt::format(fmt::runtime(c.says), fmt::arg("port", port));
        const std::string note =
            fmt::format("pelunox: this data folder's manager runs on :{}, not :{}; using it.\n", port, other_port);
        std::string out, err;
        if (c.role == "web") {
            // It stays until interrupted: once it has said where it attached, it is ended.
            const fs::path log = box.root() / "web.out";
            auto web = box.start(PELUNOX_BIN, args, data, log);
            EXPECT_TRUE(
                test::eventually([&] { return test::read_text(log).find("Backend listening on") != std::string::npos; },
                                 std::chrono::seconds(30)))
                << test::read_text(log);
            end(web);
            out = err = test::read_text(log);
        } else {
            auto ran = box.run(PELUNOX_BIN, args, data, std::nullopt, std::chrono::seconds(40));
            EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
            out = ran.out;
            err = ran.err;
        }
        EXPECT_NE(out.find(says), std::string::npos) << out;
        EXPECT_NE(err.find(note), std::string::npos) << err;
        // No second manager or backend for the folder: none was started (it
        // would write manager.log) and the lock is the running manager's.
        EXPECT_FALSE(fs::exists(data / "manager.log")) << test::read_text(data / "manager.log");
        if (c.stops_it) {
            EXPECT_TRUE(manager.wait_exit(std::chrono::seconds(20)).value_or(std::nullopt).has_value());
            EXPECT_FALSE(app::is_manager_up_on("127.0.0.1", port));
        } else {
            EXPECT_EQ(test::read_text(data / "manager.lock"), lock);
            EXPECT_TRUE(app::is_manager_up_on("127.0.0.1", port));
        }
        // The other folder's manager is left alone.
        EXPECT_TRUE(app::is_manager_up_on("127.0.0.1", other_port));
        end(other);
        end(manager);
    }
}

// `pelunox stop` for a data folder whose manager is not running, beside
// another folder's manager: it says so and stops nothing, whatever port it is
// given and whatever lock a manager that died left behind.
TEST(Stop, EndsNoManagerOfAnotherDataFolder)
{
    struct Case {
        const char* what;
        bool port_given;  // --port names the other folder's port
        bool stale_lock;  // a lock naming that port, left by a process that ended
    };
    const Case cases[] = {
        {"no lock, its port given", true, false},
        {"no lock, no port given", false, false},
        {"a dead manager's lock naming its port", false, true},
    };
    Sandbox box;
    const auto other_port = test::free_port();
    auto other = box.start(PELUNOX_BIN, {"manager", "--port", std::to_string(other_port)}, box.root() / "other",
                           box.root() / "other.out");
    ASSERT_TRUE(wait_until_up(other_port)) << test::read_text(box.root() / "other.out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        const fs::path data = folder.path() / "data";
        if (c.stale_lock) {
            auto ended = box.run("/bin/sh", {"-c", "echo $$"}, std::nullopt);
            test::write_text(data / "manager.lock",
                             fmt::format(R"({{"pid":{},"port":{},"hostname":"127.0.0.1","started_at":"{}"}})",
                                         std::stoi(ended.out), other_port, "2026-01-01T00:00:00.000Z"));
        }
        std::vector<std::string> args = {"stop"};
        if (c.port_given)
            args.insert(args.end(), {"--port", std::to_string(other_port)});
        auto ran = box.run(PELUNOX_BIN, args, data, std::nullopt, std::chrono::seconds(40));
        EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
        EXPECT_EQ(ran.out, "pelunox: no manager is running for " + data.string() + "\n") << ran.err;
        EXPECT_TRUE(app::is_manager_up_on("127.0.0.1", other_port));
        EXPECT_FALSE(fs::exists(data / "manager.lock")) << "the dead manager's lock stays";
    }
    end(other);
}

// Where each kind of copy keeps its data when PELUNOX_DATA_DIR is not set.
TEST(DataFolder, NothingIsMadeBesideAnExecutableThatIsNotPortable)
{
    struct Case {
        const char* what;
        bool portable;
        bool earlier_data;
        bool beside;  // the data folder is "data" beside the executable
        std::string note;
    };
    const Case cases[] = {
        {"a plain copy", false, false, false, ""},
        {"a portable copy", true, false, true, ""},
        {"an earlier version's data beside it", false, true, true, "using the data folder beside the executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const fs::path exe = box.root() / "app" / "pelunox";
        place_executable(exe);
        if (c.portable)
            test::write_text(exe.parent_path() / "portable", "");
        if (c.earlier_data)
            test::write_text(exe.parent_path() / "data" / "config" / "settings.json", "{}");
        const auto port = test::free_port();
        auto manager =
            box.start(exe, {"manager", "--port", std::to_string(port)}, std::nullopt, box.root() / "manager.out");
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
        end(manager);
        const fs::path used = c.beside ? exe.parent_path() / "data" : box.user_data();
        EXPECT_TRUE(fs::exists(used / "config")) << used;
        EXPECT_EQ(fs::exists(exe.parent_path() / "data"), c.beside);
        if (c.beside)
            EXPECT_FALSE(fs::exists(box.user_data())) << "both folders were used";
        const std::string out = test::read_text(box.root() / "manager.out");
        if (c.note.empty()) {
            EXPECT_EQ(out.find("data folder beside"), std::string::npos) << out;
        } else {
            // Said once, with where the folder is and how to move it.
            EXPECT_NE(out.find(c.note + ", " + (exe.parent_path() / "data").string()), std::string::npos) << out;
            EXPECT_NE(out.find(models::move_command(exe.parent_path() / "data", box.user_data())), std::string::npos)
                << out;
        }
    }
}

// The move the start suggests for an earlier version's data folder, run as
// the user would paste it, for each state the per-user folder can be in: it
// renames the folder itself into place, or refuses and moves nothing, and
// never puts it inside the folder that is there as "data".
TEST(DataFolder, TheSuggestedMoveNeverNestsTheFolder)
{
    struct Case {
        const char* target;  // the per-user data folder before the move
        bool moves;
    };
    const Case cases[] = {{"missing", true}, {"empty", true}, {"holding the updater's state", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Sandbox box;
        const fs::path exe = box.root() / "it's here" / "pelunox";
        place_executable(exe);
        const fs::path beside = exe.parent_path() / "data", home = box.user_data();
        test::write_text(beside / "config" / "settings.json", R"({"mine":true})");
        const std::string target = c.target;
        if (target == "empty")
            fs::create_directories(home);
        else if (target != "missing")
            test::write_text(home / "updater" / "state.json", "{}");
        const auto port = test::free_port();
        auto manager =
            box.start(exe, {"manager", "--port", std::to_string(port)}, std::nullopt, box.root() / "manager.out");
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
        end(manager);
        const std::string out = test::read_text(box.root() / "manager.out");
        std::smatch command;
        ASSERT_TRUE(
            std::regex_search(out, command, std::regex(R"(mv -T -- '[^']*'(\\''[^']*')* '[^']*'(\\''[^']*')*)")))
            << out;
        EXPECT_EQ(out.find("move that folder aside first") != std::string::npos, !c.moves) << out;

        auto moved = box.run("/bin/sh", {"-c", command.str()}, std::nullopt);
        EXPECT_EQ(moved.code == 0, c.moves) << command.str() << ": " << moved.err;
        EXPECT_FALSE(fs::exists(home / "data" / "config")) << "moved into the folder there";
        if (c.moves) {
            EXPECT_FALSE(fs::exists(beside));
            EXPECT_EQ(test::read_text(home / "config" / "settings.json"), R"({"mine":true})");
            // Started again, the program keeps its data in the per-user folder.
            auto again =
                box.start(exe, {"manager", "--port", std::to_string(port)}, std::nullopt, box.root() / "again.out");
            ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "again.out");
            EXPECT_TRUE(fs::exists(home / "manager.lock"));
            end(again);
            EXPECT_EQ(test::read_text(box.root() / "again.out").find("data folder beside"), std::string::npos);
            EXPECT_EQ(test::read_text(home / "config" / "settings.json"), R"({"mine":true})");
        } else {
            EXPECT_EQ(test::read_text(beside / "config" / "settings.json"), R"({"mine":true})");
            EXPECT_FALSE(fs::exists(home / "config"));
        }
    }
}

// The build tree's own executable is not portable either: run from the
// build, the program keeps its data in the user's folder.
TEST(DataFolder, TheBuildTreeGetsNoDataFolder)
{
    const fs::path beside = fs::path(PELUNOX_BIN).parent_path() / "data";
    if (fs::exists(beside))
        GTEST_SKIP() << beside << " was left by an earlier version, which keeps using it";
    Sandbox box;
    auto ran = box.run(PELUNOX_BIN, {"stop", "--port", std::to_string(test::free_port())}, std::nullopt);
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_FALSE(fs::exists(beside));
}
