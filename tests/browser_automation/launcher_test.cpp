#include "browser-automation/src/cdp/launcher.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser-automation/src/cdp/discovery.hpp"
#include "browser-automation/src/cdp/port_file.hpp"
#include "core/async.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake browser: a shell script that finds its profile in its arguments.
fs::path fake_browser(const fs::path& dir, const std::string& body)
{
    fs::path path = dir / "fake-browser";
    test::write_text(path, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) dir=\"${a#--user-data-dir=}\";; "
                           "esac; done\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string launch_error(const BrowserLaunchConfig& config)
{
    auto r = block_on(launch_chrome(config));
    if (r) {
        r->kill_tree();
        return "launched";
    }
    return r.error().text();
}

TEST(Launcher, FailedStarts)
{
    test::TempDir dir;
    const std::string filler(9000, 'b');
    struct Case {
        std::string script;
        uint64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"echo boom >&2; exit 3", 10, "chromium exited immediately (exit code: 3); chromium stderr: boom"},
        {"exit 0", 10, "chromium exited immediately (exit code: 0)"},
        {"kill -9 $$", 10, "chromium exited immediately (signal: 9)"},
        // Only the last 8192 bytes are kept: the head line is gone.
        {"printf 'HEAD\\n' >&2; head -c 9000 /dev/zero | tr '\\0' b >&2; exit 1", 10,
         "chromium exited immediately (exit code: 1); chromium stderr: " + std::string(400, 'b')},
        // The deadline has passed at the first look: the browser is ended.
        {"sleep 30", 0,
         "chromium did not open its debugging port within 0s while running \u2014 check that no enterprise policy "
         "(RemoteDebuggingAllowed) or antivirus blocks automation"},
    };
    for (const Case& c : cases) {
        BrowserLaunchConfig config;
        config.executable_path = fake_browser(dir.path(), c.script).string();
        config.user_data_dir = (dir.path() / "profile").string();
        config.launch_timeout_secs = c.limit;
        EXPECT_EQ(launch_error(config), c.expected) << c.script;
    }

    test::ScopedEnv no_env("BROWSER_PATH", std::nullopt);
    BrowserLaunchConfig missing;
    missing.executable_path = (dir.path() / "nothing").string();
    missing.browser = "msedge";
    EXPECT_EQ(launch_error(missing), "Browser executable not found (checked 1 candidates)");
}

TEST(Launcher, GrandchildHoldingStderrIsEndedWithTheTree)
{
    test::TempDir dir;
    const std::string marker = (dir.path() / "grandchild-marker").string();
    BrowserLaunchConfig config;
    config.executable_path =
        fake_browser(dir.path(), "sh -c 'sleep 600; true' " + marker + " &\necho waiting >&2\nsleep 600").string();
    config.user_data_dir = (dir.path() / "profile").string();
    config.launch_timeout_secs = 1;
    auto started = std::chrono::steady_clock::now();
    std::string error = launch_error(config);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s + 3s);
    EXPECT_NE(error.find("within 1s while running"), std::string::npos) << error;
    EXPECT_NE(error.find("; chromium stderr: waiting"), std::string::npos) << error;
    EXPECT_TRUE(test::processes_gone({marker}));
}

// The stand-in for a browser's debugging endpoint: it answers every request
// with the browser's WebSocket address.
void answer_as_browser(test::ScriptedServer& endpoint)
{
    const std::string port = std::to_string(endpoint.port());
    endpoint.on_request([port](const test::Received&) {
        return test::Reply::json(200,
                                 R"({"webSocketDebuggerUrl":"ws://127.0.0.1:)" + port + R"(/devtools/browser/x"})");
    });
}

TEST(Launcher, StalePortFileRemovedAndEndpointFound)
{
    test::TempDir dir;
    test::ScriptedServer endpoint;
    answer_as_browser(endpoint);
    const std::string port = std::to_string(endpoint.port());
    const fs::path profile = dir.path() / "profile";
    test::write_text(profile / "DevToolsActivePort", port + "\n/devtools/browser/x\n");

    // A browser that never writes its own file cannot be mistaken for one
    // that did: the old file is gone before it starts.
    BrowserLaunchConfig config;
    config.executable_path = fake_browser(dir.path(), "sleep 600").string();
    config.user_data_dir = profile.string();
    config.launch_timeout_secs = 1;
    EXPECT_NE(launch_error(config).find("did not open its debugging port"), std::string::npos);
    EXPECT_FALSE(fs::exists(profile / "DevToolsActivePort"));

    // One that writes it after a moment is found.
    config.executable_path =
        fake_browser(dir.path(), "sleep 0.3; printf '" + port + "\\n/devtools/browser/x\\n' > \"$dir/DevToolsActivePort\"; sleep 600")
            .string();
    config.launch_timeout_secs = 10;
    auto launched = block_on(launch_chrome(config));
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_EQ(launched->ws_url, "ws://127.0.0.1:" + port + "/devtools/browser/x");
    EXPECT_EQ(launched->http_url, "http://127.0.0.1:" + port);
    EXPECT_GT(launched->pid, 0u);
    EXPECT_TRUE(test::process_running({profile.string()}));
    launched->kill_tree();
    EXPECT_FALSE(launched->child);
    launched->kill_tree();  // a second call does nothing
    EXPECT_TRUE(test::processes_gone({profile.string()}));
}

// A browser asked to close still writes its profile before it ends: ending
// it with a grace lets it finish, and one that never ends is killed when the
// grace is over.
TEST(Launcher, EndingGivesAClosingBrowserItsGrace)
{
    test::TempDir dir;
    test::ScriptedServer endpoint;
    answer_as_browser(endpoint);
    const std::string port = std::to_string(endpoint.port());
    const std::string announce = "printf '" + port + "\\n/devtools/browser/x\\n' > \"$dir/DevToolsActivePort\"; ";
    struct Case {
        const char* what;
        std::string body;
        std::chrono::milliseconds grace;
        bool saved;
    };
    const Case cases[] = {
        {"killed at once", announce + "sleep 2; echo saved > \"$dir/Cookies\"", 0ms, false},
        {"ends by itself within its grace", announce + "sleep 2; echo saved > \"$dir/Cookies\"", 20s, true},
        {"never ends: killed after its grace", announce + "sleep 600", 300ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path profile = dir.path() / "profile";
        fs::remove_all(profile);
        fs::create_directories(profile);
        BrowserLaunchConfig config;
        config.executable_path = fake_browser(dir.path(), c.body).string();
        config.user_data_dir = profile.string();
        config.launch_timeout_secs = 10;
        auto launched = block_on(launch_chrome(config));
        ASSERT_TRUE(launched) << launched.error().text();
        const auto started = std::chrono::steady_clock::now();
        launched->end(c.grace);
        EXPECT_FALSE(launched->child);
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.grace + 4s);
        EXPECT_TRUE(test::processes_gone({profile.string()}));
        EXPECT_EQ(fs::exists(profile / "Cookies"), c.saved);
    }
}

TEST(Launcher, TemporaryProfilesArePrivateDistinctAndDeletedAfterAFailedStart)
{
    test::TempDir dir;
    BrowserLaunchConfig config;
    const fs::path seen = dir.path() / "seen";
    config.executable_path = fake_browser(dir.path(), "echo \"$dir\" >> " + seen.string() +
                                                          "; stat -c %a \"$dir\" >> " + seen.string() + "; exit 0")
                                 .string();
    launch_error(config);
    launch_error(config);
    std::istringstream lines(test::read_text(seen));
    std::string first, first_mode, second, second_mode;
    ASSERT_TRUE(lines >> first >> first_mode >> second >> second_mode) << test::read_text(seen);
    EXPECT_NE(first, second);
    for (const fs::path& p : {fs::path(first), fs::path(second)}) {
        EXPECT_EQ(p.filename().string().rfind(kTemporaryProfilePrefix, 0), 0u) << p;
        EXPECT_FALSE(fs::exists(p)) << p;
    }
    EXPECT_EQ(first_mode, "700");
    EXPECT_EQ(second_mode, "700");
}

// A fake browser that writes its port file at once and then waits, one
// process with its profile on its command line.
BrowserLaunchConfig answering_browser(const fs::path& dir, const std::string& port)
{
    BrowserLaunchConfig config;
    config.executable_path = fake_browser(dir, "printf '" + port +
                                                   "\\n/devtools/browser/x\\n' > \"$dir/DevToolsActivePort\"; "
                                                   "exec perl -e 'sleep 600' -- \"$@\"")
                                 .string();
    config.launch_timeout_secs = 10;
    return config;
}

// A browser on a temporary profile: the handle that ends it, by kill_tree
// or by its destructor, deletes the profile.
TEST(Launcher, ABrowserOnATemporaryProfileGoesWithItsHandle)
{
    test::TempDir dir;
    test::ScriptedServer endpoint;
    answer_as_browser(endpoint);
    const auto config = answering_browser(dir.path(), std::to_string(endpoint.port()));
    for (bool by_kill_tree : {true, false}) {
        SCOPED_TRACE(by_kill_tree ? "kill_tree" : "destructor");
        auto launched = block_on(launch_chrome(config));
        ASSERT_TRUE(launched) << launched.error().text();
        std::optional<LaunchedChrome> handle(std::move(*launched));
        const fs::path profile = handle->temporary_profile.path();
        ASSERT_FALSE(profile.empty());
        EXPECT_TRUE(fs::exists(profile / "DevToolsActivePort"));
        EXPECT_TRUE(test::process_running({profile.string()}));
        if (by_kill_tree)
            handle->kill_tree();
        else
            handle.reset();
        EXPECT_TRUE(test::processes_gone({profile.string()}));
        EXPECT_FALSE(fs::exists(profile));
    }
}

// Run by the next test in a process of its own: launches a browser on a
// temporary profile, prints its profile and dies without closing it, as a
// test that crashes or is killed at its time limit does.
TEST(LauncherHelper, LaunchesAndDies)
{
    const char* dir = std::getenv("PELUNOX_LAUNCHER_HELPER_DIR");
    if (!dir)
        GTEST_SKIP() << "run by ABrowserOnATemporaryProfileEndsWithItsProcess";
    test::ScriptedServer endpoint;
    answer_as_browser(endpoint);
    auto launched = block_on(launch_chrome(answering_browser(dir, std::to_string(endpoint.port()))));
    ASSERT_TRUE(launched) << launched.error().text();
    std::printf("profile=%s\n", launched->temporary_profile.path().c_str());
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

TEST(Launcher, ABrowserOnATemporaryProfileEndsWithItsProcess)
{
    test::TempDir dir;
    platform::SpawnOptions helper;
    helper.program = fs::read_symlink("/proc/self/exe").string();
    helper.args = {"--gtest_filter=LauncherHelper.*"};
    helper.env_set = {{"PELUNOX_LAUNCHER_HELPER_DIR", dir.path().string()}};
    auto r = platform::run_captured(helper, {.timeout = 60s});
    ASSERT_TRUE(r) << r.error().message();
    const std::string out = r->out.text();
    auto at = out.find("profile=");
    ASSERT_NE(at, std::string::npos) << out << r->err.text();
    const std::string profile = out.substr(at + 8, out.find('\n', at) - at - 8);
    ASSERT_EQ(fs::path(profile).filename().string().rfind(kTemporaryProfilePrefix, 0), 0u) << profile;
    EXPECT_TRUE(test::processes_gone({profile}, 5s));
    // Nothing deleted it: the process died at once.
    fs::remove_all(profile);
}

TEST(Launcher, AttachNeedsAListenerOrKeepsNothing)
{
    test::TempDir dir;
    EXPECT_FALSE(try_attach_running(dir.path()));  // no port file

    // A port nobody listens on: the file is stale and goes.
    test::ScriptedServer gone;
    const uint16_t dead_port = gone.port();
    test::write_text(dir.path() / "DevToolsActivePort", "1\n/devtools/browser/x\n");
    EXPECT_FALSE(try_attach_running(dir.path()));
    EXPECT_FALSE(fs::exists(dir.path() / "DevToolsActivePort"));

    // A listener that answers slowly is not a stale file.
    gone.push(test::Reply::json(200, "{}").delay_head(3500ms));
    test::write_text(dir.path() / "DevToolsActivePort", std::to_string(dead_port) + "\n/x\n");
    EXPECT_FALSE(try_attach_running(dir.path()));
    EXPECT_TRUE(fs::exists(dir.path() / "DevToolsActivePort"));

    // A listener that answers well but is not a browser on this profile
    // is not adopted.
    gone.on_request([&](const test::Received&) {
        return test::Reply::json(
            200, R"({"webSocketDebuggerUrl":"ws://127.0.0.1:)" + std::to_string(dead_port) + R"(/devtools/browser/x"})");
    });
    EXPECT_FALSE(try_attach_running(dir.path()));
}

// Another user's program answering on the profile's port, even with a
// perfect loopback answer, is not adopted.
TEST(Launcher, ListenerOfAnotherUserIsNotAdopted)
{
    if (::getuid() != 0 || !fs::exists("/usr/sbin/runuser") || !fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs root, runuser and python3";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const uint16_t port = test::free_port();
    const std::string p = std::to_string(port);
    test::write_text(dir.path() / "site" / "json" / "version",
                     R"({"webSocketDebuggerUrl":"ws://127.0.0.1:)" + p + R"(/devtools/browser/x"})");
    ::chmod((dir.path() / "site").c_str(), 0755);
    ::chmod((dir.path() / "site" / "json").c_str(), 0755);
    ::chmod((dir.path() / "site" / "json" / "version").c_str(), 0644);
    platform::SpawnOptions options;
    options.program = "/usr/sbin/runuser";
    options.args = {"-u", "nobody", "--", "/usr/bin/python3", "-m", "http.server", p, "--bind", "127.0.0.1",
                    "--directory", (dir.path() / "site").string()};
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Null;
    auto server = platform::Process::spawn(options);
    ASSERT_TRUE(server);
    for (int i = 0; i < 100 && !loopback_port_listening(port); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(resolve_loopback_debugger_url(port)) << "the stand-in answers like a browser";

    const fs::path profile = dir.path() / "profile";
    test::write_text(profile / "DevToolsActivePort", p + "\n/devtools/browser/x\n");
    EXPECT_FALSE(try_attach_running(profile));
    EXPECT_TRUE(fs::exists(profile / "DevToolsActivePort"));  // something listens: not stale
    server->kill_tree();
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
