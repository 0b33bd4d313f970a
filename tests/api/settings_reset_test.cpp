// The application reset: what it deletes and keeps inside the data
// directory (never following links out of it), the refusals that leave
// everything in place, and the whole reset of a running manager that hands
// over to a fresh one.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/manager_exe.hpp"
#include "api/reset_routes.hpp"
#include "api/settings_fixture.hpp"
#include "app/reset.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::api::settings;
using namespace pelunox::app;
using pelunox::test::SettingsApi;
using pelunox::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Every path under the folder (relative, "/"-separated, links not entered).
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

// A data directory as a long-used installation leaves it, with links that
// point out of it.
void populate(const fs::path& d, const fs::path& outside)
{
    for (const char* f : {"config/auth.json", "config/providers.json", "config/settings.json", "config/secrets.json",
                          "config/ai/rules/r.md", "data/providers.json", "data/other.json", "activity/sessions/s.json",
                          "conf/auth.json", "manager.log", "manager.lock", "stream_capture.jsonl"})
        test::write_text(d / f, "x");
    fs::create_directory_symlink(outside, d / "linked-dir");
    fs::create_directory_symlink(outside, d / "config" / "linked-dir");
    fs::create_symlink(outside / "precious.txt", d / "data" / "linked-file");
}

}  // namespace

TEST(SettingsReset, DeletesInsideTheDataDirectoryOnly)
{
    struct Case {
        bool full;
        bool program_inside;  // the interface and the executable were installed in the data directory
        std::set<std::string> left;
    };
    const Case cases[] = {
        {false,
         false,
         {"config", "config/auth.json", "config/providers.json", "data", "data/providers.json", "manager.log",
          "manager.lock"}},
        {true, false, {"manager.log", "manager.lock"}},
        {true,
         true,
         {"manager.log", "manager.lock", "share", "share/web", "share/web/index.html", "share/web/assets",
          "share/web/assets/app.js", "bin", "bin/pelunox"}},
    };
    for (const auto& c : cases) {
        TempDir outside;
        test::write_text(outside.path() / "precious.txt", "keep me");
        test::write_text(outside.path() / "sub" / "deep.txt", "me too");
        TempDir data;
        populate(data.path(), outside.path());
        std::vector<fs::path> program;
        if (c.program_inside) {
            for (const char* f : {"share/web/index.html", "share/web/assets/app.js", "share/other.txt", "bin/pelunox"})
                test::write_text(data.path() / f, "x");
            // Named as the program finds them, through a link and "..".
            fs::create_directory_symlink(data.path(), outside.path() / "to-data");
            program = {outside.path() / "to-data" / "share" / "web", data.path() / "bin" / ".." / "bin" / "pelunox"};
        }
        clear_data_dir(data.path(), c.full ? std::vector<fs::path>{} : reset_keep_list(), program);
        if (c.program_inside)
            fs::remove(outside.path() / "to-data");
        EXPECT_EQ(tree(data.path()), c.left) << (c.full ? "full" : "normal");
        EXPECT_EQ(tree(outside.path()), (std::set<std::string>{"precious.txt", "sub", "sub/deep.txt"}));
        EXPECT_EQ(test::read_text(outside.path() / "precious.txt"), "keep me");
    }
}

TEST(SettingsReset, PortAndArgumentsOfTheFreshManager)
{
    struct Case {
        const char* lock;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {R"({"pid":1,"port":9123,"hostname":"127.0.0.1"})", {"manager", "--port", "9123"}},
        {R"({"port":"9123"})", {"manager", "--port", "8090"}},
        {R"({"port":-1})", {"manager", "--port", "8090"}},
        {R"({"port":65536})", {"manager", "--port", "0"}},
        {"not json", {"manager", "--port", "8090"}},
        {R"({"port":8091,"hostname":"0.0.0.0"})", {"manager", "--port", "8091", "--hostname", "0.0.0.0"}},
    };
    for (const auto& c : cases) {
        TempDir d;
        test::write_text(d.path() / "manager.lock", c.lock);
        EXPECT_EQ(relaunch_args(d.path()), c.args) << c.lock;
    }
    TempDir none;
    EXPECT_EQ(reset_port(none.path()), 8090);
}

TEST(SettingsReset, RefusalsLeaveEverythingInPlace)
{
    SettingsApi api;
    TempDir outside;
    test::write_text(outside.path() / "precious.txt", "keep me");
    populate(api.dir.path, outside.path());
    auto before = tree(api.dir.path);

    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        unsigned status;
    };
    const std::pair<std::string, std::string> json = {"Content-Type", "application/json"};
    const Case cases[] = {
        {{}, "", 400},        // no body: no confirmation
        {{json}, "{}", 400},  // not confirmed
        {{json}, R"({"remove_account":true})", 400},
        {{json}, R"({"confirm":false})", 400},
        {{{"Content-Type", "text/plain"}}, R"({"confirm":true})", 415},
        {{json}, R"({"confirm":true,"remove_account":"yes"})", 422},
        {{json}, R"({"confirm":true,"confirm":true})", 422},
        {{json, {"Origin", "http://evil.example"}}, R"({"confirm":true})", 403},
    };
    for (const auto& c : cases) {
        auto r = test::http_call(api.server->port, "POST", "/api/reset", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(tree(api.dir.path), before) << c.body;
    }
    EXPECT_EQ(test::read_text(outside.path() / "precious.txt"), "keep me");
}

#ifdef PELUNOX_EXE
namespace {

std::optional<pid_t> locked_pid(const fs::path& dir)
{
    auto v = parse_json(test::read_text(dir / "manager.lock"));
    if (!v || !v->is_object() || !v->contains("pid") || !(*v)["pid"].is_number_integer())
        return std::nullopt;
    return static_cast<pid_t>((*v)["pid"].get<int64_t>());
}

}  // namespace

TEST(SettingsReset, RunningManagerHandsOverToAFreshOne)
{
    TempDir outside;
    test::write_text(outside.path() / "precious.txt", "keep me");
    TempDir home;
    const fs::path data = home.path() / "data";
    populate(data, outside.path());
    fs::remove(data / "manager.lock");
    const unsigned short port = test::free_port();

    // Started from this test's session, with an option of its own.
    const pid_t first =
        test::start_manager(home.path(), data, port, (home.path() / "first.log").string(), {"--no-browser"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(test::settings_eventually([&] { return test::health_ok(port); }, std::chrono::seconds(20)))
        << test::read_text(home.path() / "first.log");

    auto r = test::http_call(port, "POST", "/api/reset", {{"Content-Type", "application/json"}}, R"({"confirm":true})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true,"message":"All user data cleared (PeluNox login and providers kept)."})");

    int status = -1;
    bool exited =
        test::settings_eventually([&] { return waitpid(first, &status, WNOHANG) == first; }, std::chrono::seconds(5));
    if (!exited) {
        kill(first, SIGKILL);
        waitpid(first, &status, 0);
    }
    EXPECT_TRUE(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The fresh manager waits 4 s, then serves on the same port and holds
    // the lock of the same data directory.
    std::optional<pid_t> fresh;
    bool up = test::settings_eventually(
        [&] {
            fresh = locked_pid(data);
            return fresh && test::health_ok(port);
        },
        std::chrono::seconds(20));
    // The fresh manager comes back as the first was started: its arguments,
    // and its session (it was not started detached, so it is not detached).
    std::string cmd = fresh ? test::read_text("/proc/" + std::to_string(*fresh) + "/cmdline") : std::string();
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    EXPECT_TRUE(cmd.ends_with(" manager --port " + std::to_string(port) + " --no-browser ")) << cmd;
    EXPECT_TRUE(fresh && ::getsid(*fresh) == ::getsid(0));
    if (fresh && *fresh != first) {
        kill(*fresh, SIGTERM);
        test::settings_eventually([&] { return kill(*fresh, 0) != 0; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(up) << test::read_text(data / "manager.log");
    EXPECT_NE(*fresh, first);

    EXPECT_EQ(test::read_text(outside.path() / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(data / "config" / "auth.json"));
    EXPECT_TRUE(fs::exists(data / "data" / "providers.json"));
    // The reset removed the old rules; the fresh manager makes its own
    // skills catalogue again.
    EXPECT_FALSE(fs::exists(data / "config" / "ai" / "rules"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "linked-dir")));
    EXPECT_FALSE(fs::exists(data / "stream_capture.jsonl"));
}
#endif
