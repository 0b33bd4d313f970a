// The desktop role end to end: build/pelunox under a private Xvfb with its
// own HOME, XDG folders and data directory. The embedded manager always
// takes 127.0.0.1:8090, so the tests of this file take turns through a lock
// file shared by every checkout on the machine, and fail (never pass on
// nothing) when another program already serves that port.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "api/chat_provider.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "desktop/secretary_app.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/ports.hpp"
#include "support/session_file_ids.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace pelunox::desktop_test;

std::string health()
{
    return app::raw_exchange("127.0.0.1", 8090,
                             "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nConnection: close\r\n\r\n", 2000);
}

// A request to the embedded manager; the answer's body as JSON (null when
// there is none or it is not JSON) and whether the status was 200.
// The user's credential file of the desktop under test (its XDG_CONFIG_HOME).
fs::path credential_file;

std::pair<bool, Json> api_call(const std::string& method, const std::string& target, const std::string& body = {})
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nConnection: close\r\n";
    std::ifstream credential(credential_file);
    if (std::string token; std::getline(credential, token) && !token.empty())
        request += "Authorization: Bearer " + token + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string answer = app::raw_exchange("127.0.0.1", 8090, request, 5000);
    auto split = answer.find("\r\n\r\n");
    Json json = split == std::string::npos ? Json() : Json::parse(answer.substr(split + 4), nullptr, false);
    return {answer.starts_with("HTTP/1.1 200 "), json.is_discarded() ? Json() : json};
}

// Running and not a zombie.
bool pid_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Whether something accepts connections on 127.0.0.1:8090.
bool port_open()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8090);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return open;
}

// Whether the process has a handler of its own for the signal (its
// "SigCgt" mask in /proc).
bool catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Processes still in the session the process led (the web engine's helpers
// start there). The session bus that the toolkit starts for the display
// lives with the display, not with the process.
std::vector<std::string> left_in_session(pid_t leader)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0, group = 0, session = 0;
        rest >> state >> ppid >> group >> session;
        if (session != leader || state == "Z")
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command;
        std::getline(cmdline, command, '\0');
        if (command != "dbus-launch")
            left.push_back(name + " " + command);
    }
    return left;
}

pid_t pid_in(const fs::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    return in >> pid ? pid : 0;
}

class DesktopShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the desktop window cannot be tested";
        // One desktop at a time on this machine: the port is fixed.
        turn_ = ::open("/tmp/pelunox-desktop-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(turn_, 0);
        ASSERT_EQ(::flock(turn_, LOCK_EX), 0);
        if (!health().empty())
            FAIL() << "another program serves 127.0.0.1:8090 (a PeluNox started with `make run` or "
                      "`pelunox manager`?). The desktop role always takes that port: stop it "
                      "(`pelunox stop`) and run the desktop tests again.";
        char tmpl[] = "/tmp/pelunox-desktop-e2e-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        for (const char* d : {"home", "data", "config", "runtime", "pelunox"})
            fs::create_directories(root_ / d);
        credential_file = root_ / "config" / "pelunox" / "api.token";
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        x_ = std::make_unique<XServer>();
        if (!x_->display())
            FAIL() << "Xvfb is installed but did not start";
        env_ = {{"DISPLAY", x_->name()},
                {"GDK_BACKEND", "x11"},
                {"HOME", (root_ / "home").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                {"XDG_CACHE_HOME", (root_ / "home" / ".cache").string()},
                {"PELUNOX_DATA_DIR", (root_ / "pelunox").string()},
                {"BROWSER", "true"},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
        bus_.emplace();
        if (!bus_->address().empty())
            env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    void TearDown() override
    {
        desktop_.reset();
        bus_.reset();
        x_.reset();
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
        if (turn_ >= 0)
            ::close(turn_);
    }

    Child& start_desktop(std::vector<std::string> args = {})
    {
        desktop_ = std::make_unique<Child>(PELUNOX_BIN, std::move(args), env_);
        return *desktop_;
    }
    // A second start: it must hand over and end with status 0.
    void second_start(std::vector<std::string> args)
    {
        Child second(PELUNOX_BIN, std::move(args), env_);
        auto status = second.wait(15s);
        ASSERT_TRUE(status) << "the second start did not end:\n" << second.output();
        EXPECT_EQ(status->code, 0) << second.output();
    }
    Window wait_main_window()
    {
        std::optional<Window> w;
        bool up = eventually([&] { return (w = x_->find_main()) && x_->viewable(*w); }, 30s);
        EXPECT_TRUE(up) << "no PeluNox window:\n" << desktop_->output();
        return w.value_or(0);
    }
    void quit_and_check()
    {
        ::kill(desktop_->pid(), SIGTERM);
        auto status = desktop_->wait(30s);
        ASSERT_TRUE(status) << "the desktop did not end:\n" << desktop_->output();
        EXPECT_EQ(status->code, 0);
        EXPECT_FALSE(fs::exists(root_ / "pelunox" / "manager.lock"));
        EXPECT_TRUE(health().empty()) << "the embedded manager is still up";
    }

    int turn_ = -1;
    fs::path root_;
    std::unique_ptr<XServer> x_;
    std::optional<SessionBus> bus_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::unique_ptr<Child> desktop_;
};

}  // namespace

TEST_F(DesktopShell, ShowsTheUiServesTheApiHidesOnCloseAndQuits)
{
    auto& desktop = start_desktop();
    Window main = wait_main_window();
    ASSERT_NE(main, 0u);

    ASSERT_TRUE(eventually([] { return health().find("\"manager\"") != std::string::npos; }, 30s))
        << "the embedded manager does not answer /api/health:\n"
        << desktop.output();
    EXPECT_NE(health().find(" 200 "), std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "pelunox" / "manager.lock"));
    EXPECT_TRUE(fs::exists(root_ / "data" / "applications" / "pelunox.desktop"));

    // The UI page is painted: the window is more than one flat colour.
    ASSERT_TRUE(eventually([&] { return desktop.count("[desktop] UI loaded") == 1; }, 30s)) << desktop.output();
    // The window hosts the in-app browsing engine.
    EXPECT_EQ(desktop.count("the in-app browser is not available"), 0u) << desktop.output();
    std::optional<std::tuple<int, int, std::vector<unsigned char>>> shot;
    bool painted = eventually(
        [&] {
            shot = x_->capture(main);
            return shot && painted_share(std::get<2>(*shot)) > 0.001;
        },
        15s);
    ASSERT_TRUE(shot);
    auto& [w, h, rgb] = *shot;
    write_png(fs::path(PELUNOX_ARTEFACT_DIR) / "desktop-main-window.png", w, h, rgb);
    EXPECT_TRUE(painted) << "the window looks blank; see desktop-main-window.png";
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);

    // Closing only hides; a second start brings the window back.
    x_->request_close(main);
    ASSERT_TRUE(eventually([&] { return !x_->viewable(main); }, 10s)) << desktop.output();
    EXPECT_FALSE(desktop.wait(500ms)) << "closing the window ended the process";
    ASSERT_NO_FATAL_FAILURE(second_start({}));
    EXPECT_TRUE(eventually([&] { return x_->viewable(main); }, 10s)) << "the second start did not show the window";

    quit_and_check();
}

TEST_F(DesktopShell, SignInLinksReachTheHandlerOnce)
{
    const std::string forwarded = "[deep-link] forwarding a sign-in callback";
    auto& desktop = start_desktop({"pelunox://callback?code=A&state=B"});
    ASSERT_NE(wait_main_window(), 0u);
    ASSERT_TRUE(eventually([&] { return desktop.count(forwarded) == 1; }, 10s)) << desktop.output();

    // The same link again with a second start (as a browser would send it),
    // then a new one with the pipe character the old hand-over split on.
    ASSERT_NO_FATAL_FAILURE(second_start({"pelunox://callback?code=A&state=B"}));
    ASSERT_TRUE(eventually([&] { return desktop.count("already forwarded") == 1; }, 10s)) << desktop.output();
    ASSERT_NO_FATAL_FAILURE(second_start({"--port", "9999", "pelunox://callback?code=C|D&state=E"}));
    ASSERT_TRUE(eventually([&] { return desktop.count(forwarded) == 2; }, 10s)) << desktop.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(desktop.count(forwarded), 2u);

    quit_and_check();
}

// A termination request that lands while the role is still coming up takes
// the same way out as one that comes later: status 0, the manager lock
// freed, the port free and nothing of the process left running.
TEST_F(DesktopShell, QuitDuringTheStartEndsCleanly)
{
    struct Moment {
        const char* name;
        std::function<bool(Child&)> reached;
    };
    const Moment moments[] = {
        {"as soon as the role catches termination requests", [](Child& d) { return catches(d.pid(), SIGTERM); }},
        {"as soon as the window shows",
         [this](Child&) {
             auto w = x_->find_main();
             return w && x_->viewable(*w);
         }},
        {"as soon as the port takes connections", [](Child&) { return port_open(); }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        auto& desktop = start_desktop({"pelunox://callback?code=A&state=B"});
        ASSERT_TRUE(eventually([&] { return moment.reached(desktop); }, 30s, 5ms)) << desktop.output();
        const pid_t pid = desktop.pid();
        ASSERT_NO_FATAL_FAILURE(quit_and_check());
        EXPECT_FALSE(port_open()) << "something still listens on :8090";
        std::vector<std::string> left;
        EXPECT_TRUE(eventually([&] { return (left = left_in_session(pid)).empty(); }, 10s))
            << "still running: " << testing::PrintToString(left);
    }
}

TEST_F(DesktopShell, UndockingATabOpensItsOwnWindow)
{
    auto& desktop = start_desktop();
    ASSERT_NE(wait_main_window(), 0u);
    ASSERT_TRUE(eventually([] { return health().find(" 200 ") != std::string::npos; }, 30s)) << desktop.output();

    auto [opened, tab] =
        api_call("POST", "/api/tabs", R"({"app":"notes","kind":"markdown","content":"# hi","url":"notes"})");
    ASSERT_TRUE(opened) << tab.dump();
    const std::string id = tab["tab"]["id"].get<std::string>();
    const std::string title = tab["tab"]["title"].get<std::string>();
    auto [undocked, answer] = api_call("POST", "/api/tabs/" + id + "/undock");
    ASSERT_TRUE(undocked) << answer.dump() << desktop.output();

    // The tab's own window is on the screen and the list places it there.
    std::optional<Window> window;
    EXPECT_TRUE(eventually([&] { return (window = x_->find_titled(title)) && x_->viewable(*window); }, 15s))
        << "no window titled " << title << ":\n"
        << desktop.output();
    auto [listed, list] = api_call("GET", "/api/tabs");
    ASSERT_TRUE(listed);
    EXPECT_EQ(list["placements"][id], "window") << list.dump();

    quit_and_check();
}

TEST_F(DesktopShell, QuitClosesTheSecretaryAppBrowsers)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    SecretaryApp app(root_ / "pelunox", root_ / "tools");
    env_.push_back(app.browser());
    auto& desktop = start_desktop();
    // The watcher loads the page after its first pause (8 s).
    ASSERT_TRUE(eventually([&] { return app.page_loaded(); }, 60s)) << desktop.output();
    ASSERT_TRUE(app.browser_running());

    // Quit (the tray's "Quit PeluNox" and SIGTERM take the same path). The
    // bounds are generous: how fast it goes is the benchmarks' business.
    ::kill(desktop.pid(), SIGTERM);
    auto status = desktop.wait(60s);
    ASSERT_TRUE(status) << "the desktop did not end:\n" << desktop.output();
    EXPECT_EQ(status->code, 0) << desktop.output();
    EXPECT_TRUE(app.browser_gone(30s)) << desktop.output();
    EXPECT_FALSE(fs::exists(root_ / "pelunox" / "manager.lock"));
}

TEST_F(DesktopShell, QuitEndsWhatTheTurnsCommandsStillRun)
{
    test::ChatProvider model("openai");
    // The capability probes of a newly added model are no agent steps.
    for (const char* probe : {R"("max_tokens":1,)", R"("max_tokens":1})"})
        model.answer_side(probe, [](const std::string&) { return "OK"; });
    const fs::path pids = root_ / "pids";
    fs::create_directories(pids);
    struct KillLeft {
        fs::path dir;
        ~KillLeft()
        {
            for (const char* name : {"job.pid", "loop.pid", "sleep.pid"})
                if (pid_t pid = pid_in(dir / name); pid > 0 && pid_alive(pid))
                    ::kill(pid, SIGKILL);
        }
    } kill_left{pids};
    auto& desktop = start_desktop();
    ASSERT_TRUE(eventually([] { return health().find("\"manager\"") != std::string::npos; }, 30s))
        << "the embedded manager does not answer /api/health:\n"
        << desktop.output();

    Json provider =
        api_call("POST", "/api/providers",
                 Json{{"name", "openai"}, {"base_url", model.server.url("/v1")}, {"api_key", "sk-test"}}.dump())
            .second;
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();
    api_call("POST", "/api/providers/" + provider_id + "/models", Json{{"model_id", "test-model"}}.dump());
    const std::string job = (pids / "job.pid").string();
    const std::string loop = (pids / "loop.pid").string();
    const std::string sleeping = (pids / "sleep.pid").string();
    // A job left in the background, and a command that runs until stopped.
    model.script({"run_bash", {{"command", "sleep 300 > /dev/null 2>&1 & echo $! > " + job}}});
    model.script(
        {"run_bash",
         {{"command", "echo $$ > " + loop + "; while true; do sleep 300 & echo $! > " + sleeping + "; wait; done"},
          {"timeout", 3600}}});
    // The commands' working folder holds the pid files: the model's /tmp is
    // its session's own, so a file it writes elsewhere there is not ours.
    std::string session =
        api_call("POST", "/api/sessions", Json{{"directory", pids.string()}}.dump()).second.value("id", "");
    ASSERT_FALSE(session.empty());
    Json chat = api_call("POST", "/api/chat",
                         Json{{"session_id", session},
                              {"content", "start the server and wait"},
                              {"provider_id", provider_id},
                              {"model_id", "test-model"},
                              {"enabled_memory", false}}
                             .dump())
                    .second;
    ASSERT_TRUE(chat.contains("message_id")) << chat.dump();

    std::vector<pid_t> started;
    ASSERT_TRUE(eventually(
        [&] {
            started = {pid_in(job), pid_in(loop), pid_in(sleeping)};
            return std::all_of(started.begin(), started.end(), [](pid_t p) { return p > 0 && pid_alive(p); });
        },
        30s))
        << desktop.output();

    // Quit (the tray's "Quit PeluNox" and SIGTERM take the same path).
    quit_and_check();
    // Killed processes that init has not reaped yet count as gone.
    for (pid_t pid : started)
        EXPECT_TRUE(eventually([&] { return !pid_alive(pid); }, 2s)) << "still running: " << pid;
}

TEST_F(DesktopShell, QuitFoldsALongChatsJournalIntoItsFile)
{
    test::ChatProvider model("openai");
    for (const char* probe : {R"("max_tokens":1,)", R"("max_tokens":1})"})
        model.answer_side(probe, [](const std::string&) { return "OK"; });
    auto& desktop = start_desktop();
    ASSERT_TRUE(eventually([] { return health().find("\"manager\"") != std::string::npos; }, 30s))
        << "the embedded manager does not answer /api/health:\n"
        << desktop.output();
    Json provider =
        api_call("POST", "/api/providers",
                 Json{{"name", "openai"}, {"base_url", model.server.url("/v1")}, {"api_key", "sk-test"}}.dump())
            .second;
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();
    api_call("POST", "/api/providers/" + provider_id + "/models", Json{{"model_id", "test-model"}}.dump());
    const std::string session = api_call("POST", "/api/sessions", "{}").second.value("id", "");
    ASSERT_FALSE(session.empty());
    auto turn = [&](const std::string& content) {
        size_t before = api_call("GET", "/api/sessions/" + session).second["messages"].size();
        Json chat = api_call("POST", "/api/chat",
                             Json{{"session_id", session},
                                  {"content", content},
                                  {"provider_id", provider_id},
                                  {"model_id", "test-model"},
                                  {"enabled_memory", false}}
                                 .dump())
                        .second;
        ASSERT_TRUE(chat.contains("message_id")) << chat.dump();
        ASSERT_TRUE(eventually(
            [&] {
                Json s = api_call("GET", "/api/sessions/" + session).second;
                return s["session"].value("state", "") == "idle" && s["messages"].size() >= before + 2 &&
                       s["messages"].back().value("role", "") == "assistant";
            },
            30s))
            << desktop.output();
    };
    // Past the journal's size (256 KiB) with the first message; the second
    // turn goes to the journal.
    std::string pasted;
    for (int line = 0; pasted.size() < 400'000; ++line)
        pasted += "line " + std::to_string(line) + " of a long pasted log, kept in the chat\n";
    ASSERT_NO_FATAL_FAILURE(turn(pasted));
    ASSERT_NO_FATAL_FAILURE(turn("and the last question"));
    const fs::path sessions = root_ / "pelunox" / "activity" / "sessions";
    ASSERT_TRUE(fs::exists(sessions / (session + ".journal"))) << "no journal: the case shows nothing";
    std::vector<std::string> expected;
    const Json answer = api_call("GET", "/api/sessions/" + session).second;
    for (const auto& m : answer["messages"])
        expected.push_back(m.value("id", ""));

    // Quit (the tray's "Quit PeluNox" and SIGTERM take the same path).
    quit_and_check();
    std::string complaint;
    EXPECT_EQ(test::session_file_ids(sessions / (session + ".json"), complaint), expected) << complaint;
    EXPECT_FALSE(fs::exists(sessions / (session + ".journal")));
}

namespace {

// WebKit's WebDriver server driving the window of the desktop under test
// (`WebKitWebDriver --target`), through the W3C protocol's JSON calls.
class WindowDriver {
public:
    WindowDriver(std::uint16_t window_port, std::vector<std::pair<std::string, std::string>> env)
        : port_(test::free_port()),
          driver_("/usr/bin/env",
                  {"WebKitWebDriver", "--port=" + std::to_string(port_),
                   "--target=127.0.0.1:" + std::to_string(window_port)},
                  std::move(env))
    {}
    ~WindowDriver()
    {
        if (!session_.empty())
            call("DELETE", "");
    }
    // A session on the window's own view; false when the server never
    // answered or refused it.
    bool attach()
    {
        Json answer;
        bool up = eventually(
            [&] {
                answer = exchange("POST", "/session", R"({"capabilities":{}})");
                return answer.is_object();
            },
            15s);
        if (up && answer["value"].is_object())
            session_ = answer["value"].value("sessionId", "");
        return !session_.empty();
    }
    // The value of a call on the session (null when it failed).
    Json call(const std::string& method, const std::string& path, const Json& body = Json::object())
    {
        Json answer = exchange(method, "/session/" + session_ + path, method == "POST" ? body.dump() : "");
        return answer.is_object() ? answer["value"] : Json();
    }
    Json script(const std::string& body)
    {
        return call("POST", "/execute/sync", {{"script", body}, {"args", Json::array()}});
    }
    // Clicks the first element the CSS selector finds; false when none.
    bool click(const std::string& css)
    {
        Json found = call("POST", "/element", {{"using", "css selector"}, {"value", css}});
        if (!found.is_object() || found.empty() || !found.begin()->is_string())
            return false;
        return call("POST", "/element/" + found.begin()->get<std::string>() + "/click").is_null();
    }
    std::string output() { return driver_.output(); }

private:
    Json exchange(const std::string& method, const std::string& target, const std::string& body)
    {
        std::string answer = app::raw_exchange(
            "127.0.0.1", port_,
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            10000);
        auto split = answer.find("\r\n\r\n");
        if (split == std::string::npos)
            return Json();
        Json json = Json::parse(answer.substr(split + 4), nullptr, false);
        return json.is_discarded() ? Json() : json;
    }

    std::uint16_t port_;
    Child driver_;
    std::string session_;
};

}  // namespace

// The page's key ends (here pushed out by newer keys, as a day without use
// or the manager's restart ends it): the page stops and offers "Open
// again", which loads the interface with a new key, and it works again. The
// window's automation port is closed to the model like the manager's own.
// An automation port that is no port number leaves the window's automation
// off, says so, and the window works as without one.
TEST_F(DesktopShell, AnAutomationPortThatIsNoNumberLeavesTheAutomationOff)
{
    env_.emplace_back("PELUNOX_WEBDRIVER_PORT", "95x15");
    auto& desktop = start_desktop();
    ASSERT_NE(wait_main_window(), 0u);
    ASSERT_TRUE(eventually([&] { return desktop.count("[desktop] UI loaded") == 1; }, 30s)) << desktop.output();
    EXPECT_EQ(desktop.count("[desktop] automation stays off: PELUNOX_WEBDRIVER_PORT is '95x15', not a port number "
                            "(1 to 65535)"),
              1u)
        << desktop.output();
    EXPECT_EQ(desktop.count("automation allowed"), 0u) << desktop.output();
    quit_and_check();
}

TEST_F(DesktopShell, APageWhoseKeyEndedIsOpenedAgainWithANewOne)
{
    if (!on_path("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
    const std::uint16_t automation = test::free_port();
    env_.emplace_back("PELUNOX_WEBDRIVER_PORT", std::to_string(automation));
    auto& desktop = start_desktop();
    ASSERT_NE(wait_main_window(), 0u);
    ASSERT_TRUE(eventually([&] { return desktop.count("[desktop] UI loaded") == 1; }, 30s)) << desktop.output();
    ASSERT_TRUE(eventually([&] { return desktop.count("the model's processes are confined") == 1; }, 30s))
        << desktop.output();
    const std::string out = desktop.output();
    const std::string confined = out.substr(out.find("the model's processes are confined"));
    EXPECT_NE(confined.substr(0, confined.find('\n')).find(std::to_string(automation)), std::string::npos)
        << confined.substr(0, confined.find('\n'));

    {
        WindowDriver window(automation, env_);
        ASSERT_TRUE(window.attach()) << window.output() << desktop.output();
        EXPECT_EQ(window.script("return location.href").get<std::string>(), "pelunox-app://ui/index.html");
        auto lost = [&] { return window.script("return !!document.querySelector('#credential-lost')") == Json(true); };
        ASSERT_FALSE(lost());

        // Newer keys push the page's out (the manager keeps 256), then the
        // page's next call is refused.
        auto push_out_the_pages_key = [&] {
            for (int i = 0; i < 300; ++i) {
                std::string link = api_call("POST", "/api/open-link").second.value("url", "");
                auto at = link.find("/open?");
                if (at == std::string::npos)
                    return false;
                app::raw_exchange(
                    "127.0.0.1", 8090,
                    "GET " + link.substr(at) + " HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nConnection: close\r\n\r\n", 2000);
            }
            return true;
        };
        ASSERT_TRUE(eventually(
            [&] {
                if (!push_out_the_pages_key())
                    return false;
                window.click("a[href='#/settings']");
                return eventually(lost, 3s);
            },
            60s, 0ms))
            << desktop.output();
        EXPECT_EQ(window.script("return document.querySelector('#credential-lost button').textContent"),
                  Json("Open again"));

        // A chat made meanwhile by the user's own script shows once the page
        // holds its new key.
        const std::string title = "Made while the page had no key";
        ASSERT_TRUE(api_call("POST", "/api/sessions", Json{{"title", title}}.dump()).first);
        ASSERT_TRUE(window.click("#credential-lost button"));
        EXPECT_TRUE(eventually([&] { return desktop.count("[desktop] UI loaded") == 2; }, 30s)) << desktop.output();
        EXPECT_TRUE(eventually(
            [&] {
                return !lost() && window.script("return document.body.innerText").get<std::string>().find(title) !=
                                      std::string::npos;
            },
            30s))
            << window.script("return document.body.innerText").dump();
        window.click("a[href='#/settings']");
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(lost());
    }
    quit_and_check();
}
