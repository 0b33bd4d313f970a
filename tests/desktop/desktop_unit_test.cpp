// The desktop role's parts that need no display: deep links, the hand-over
// protocol, the desktop-only command dispatcher, the app-window registry,
// the built-in UI files and the window's automation port.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app_windows/app_windows.hpp"
#include "desktop/assets.hpp"
#include "desktop/commands.hpp"
#include "desktop/deep_link.hpp"
#include "main/automation_port.hpp"
#include "main/single_instance.hpp"
#include "platform/launch.hpp"
#include "support/eventually.hpp"

using namespace pelunox;
using namespace pelunox::desktop;
namespace fs = std::filesystem;

namespace {

// The directory lives as long as the object. Tests declare it before any ScopedEnv that points
// into it; destruction runs in reverse, so the variables are restored before the tree is removed.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/pelunox-desktop-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets a variable for one scope and puts the earlier state back. Two guards on the same name must
// nest, since each restores what it found when it was built.
struct ScopedEnv {
    std::string name;
    // Empty when the variable was not set at all, which is kept apart from a variable set to an
    // empty string.
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n))
    {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer hold after the environment changes.
        if (const char* v = std::getenv(name.c_str()))
            old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace

TEST(DeepLink, SignInIsDecodedAndReEncoded)
{
    // An address of nullopt marks a link that carries no sign-in.
    struct Case {
        const char* url;
        std::optional<std::string> address;
    };
    const std::string base = "http://127.0.0.1:8090/api/pelunox/callback?code=";
    // Values are decoded, then encoded again: the plus in x+y becomes a space and comes out as
    // %20, while a%2Fb returns unchanged. A repeated code takes its last value, the address puts
    // code before state whatever the link's order, and the fragment is dropped. Host and path do
    // not matter. An empty state counts as present, a missing one does not, and the parameter
    // names are case-sensitive.
    Case cases[] = {
        {"pelunox://callback?code=a%2Fb&state=x+y", base + "a%2Fb&state=x%20y"},
        {"pelunox://callback?code=1&code=2&state=s", base + "2&state=s"},
        {"pelunox://x/y?state=B&code=A#frag", base + "A&state=B"},
        {"pelunox://callback?code=%C3%A9~._-&state=", base + "%C3%A9~._-&state="},
        {"pelunox://callback?logged_in=1", std::nullopt},
        {"pelunox://callback?code=only", std::nullopt},
        {"pelunox://callback?Code=A&STATE=B", std::nullopt},
        {"pelunox://callback", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = sign_in_of(c.url);
        EXPECT_EQ(s.has_value(), c.address.has_value()) << c.url;
        // The check above does not stop the test on a mismatch, so both sides are tested before
        // either is dereferenced.
        if (s && c.address) {
            EXPECT_EQ(callback_address(*s), *c.address) << c.url;
        }
    }
}

// The match is on the literal lower-case scheme followed by two slashes, and a space anywhere in
// the link rules it out.
TEST(DeepLink, OnlyExactSchemeLinksCount)
{
    EXPECT_TRUE(is_pelunox_link("pelunox://callback?code=A&state=B"));
    EXPECT_TRUE(is_pelunox_link("pelunox://x"));
    EXPECT_FALSE(is_pelunox_link("PELUNOX://x"));
    EXPECT_FALSE(is_pelunox_link("pelunox:/x"));
    EXPECT_FALSE(is_pelunox_link("/home/user/file.txt"));
    EXPECT_FALSE(is_pelunox_link("pelunox://bad link"));
}

TEST(DeepLink, EachSignInIsForwardedOnceAndTheWindowAlwaysShown)
{
    int shown = 0;
    std::vector<std::string> sent;
    // The first callback counts how often the window is shown, the second collects the addresses
    // forwarded to the backend.
    DeepLinks links([&] { ++shown; }, [&](const std::string& a) { sent.push_back(a); });
    // A start without any link still brings the window up, so this call counts towards the four
    // shows.
    links.handle({});
    links.handle({"pelunox://callback?code=A&state=B", "pelunox://callback?code=C&state=D"});
    // The parameters are swapped here, so a repeat has to be recognised by its code and state and
    // not by the text of the link.
    links.handle({"pelunox://callback?state=B&code=A"});  // the same sign-in again
    links.handle({"pelunox://callback?logged_in=1"});
    EXPECT_EQ(shown, 4);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("code=A&state=B"), std::string::npos);
    EXPECT_NE(sent[1].find("code=C&state=D"), std::string::npos);
}

TEST(DeepLink, SchemeHandlerFileGoesToTheDataHome)
{
    TempDir home;
    ScopedEnv data("XDG_DATA_HOME", (home.path / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (home.path / "config").string());
    // PATH names just the temporary home, which holds no programs. The call therefore returns an
    // error, yet the entry and the icon checked below must already be on disk.
    ScopedEnv path("PATH", home.path.string());  // no xdg-mime: its start fails
    auto written = register_scheme("/opt/Pelu Nox/bin/$pelunox");
    ASSERT_FALSE(written) << "the missing xdg-mime is reported";
    std::ifstream in(home.path / "data" / "applications" / "pelunox.desktop");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("MimeType=x-scheme-handler/pelunox;\n"), std::string::npos);
    // The path is quoted because of its space. The file holds two backslashes before the dollar
    // sign: reading the entry's string value turns them into one, and that one then escapes the
    // dollar inside the quoted Exec argument.
    EXPECT_NE(text.str().find("Exec=\"/opt/Pelu Nox/bin/\\\\$pelunox\" %u\n"), std::string::npos);
    EXPECT_NE(text.str().find("Icon=pelunox\n"), std::string::npos);
    // The icon it names is in the user's icon theme.
    std::ifstream icon(home.path / "data" / "icons" / "hicolor" / "32x32" / "apps" / "pelunox.png", std::ios::binary);
    std::stringstream icon_bytes;
    icon_bytes << icon.rdbuf();
    EXPECT_EQ(icon_bytes.str(), std::string(desktop::icon_png()));

    // An installed copy's own entry is the one used: none is written.
    TempDir prefix;
    // The installed entry is found from the executable's own path: prefix/bin/pelunox leads to
    // prefix/share/applications. The executable itself need not exist for this.
    fs::create_directories(prefix.path / "share" / "applications");
    std::ofstream(prefix.path / "share" / "applications" / "pelunox.desktop") << desktop_entry("/x");
    // The entry written by the first call is removed, so that its absence at the end shows the
    // second call wrote none.
    fs::remove(home.path / "data" / "applications" / "pelunox.desktop");
    auto installed = register_scheme(prefix.path / "bin" / "pelunox");
    // This succeeds although PATH still has no xdg-mime.
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(*installed, prefix.path / "share" / "applications" / "pelunox.desktop");
    EXPECT_FALSE(fs::exists(home.path / "data" / "applications" / "pelunox.desktop"));
}

TEST(Handover, FramedFieldsSurviveAnyText)
{
    // The fields hold what a separator-based format would break on: an empty first field, bars,
    // and a zero byte. The explicit length 6 keeps the text after that zero byte, which a plain
    // literal would lose.
    desktop::Handover m{"", {"/usr/bin/pelunox", "a|b", "pelunox://x?q=1|2", std::string("nul\0in", 6)}};
    auto bytes = desktop::encode(m);
    EXPECT_EQ(desktop::decode(bytes), m);
    // Decoding must use up the input exactly: one byte too few and one byte too many are both
    // refused.
    EXPECT_FALSE(desktop::decode(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(desktop::decode(bytes + "x"));
    EXPECT_FALSE(desktop::decode("PLNX\xff\xff\xff\xff"));
    // Plain text joined by a bar, without the PLNX opening, is not taken for a hand-over.
    EXPECT_FALSE(desktop::decode("/home|pelunox"));
}

TEST(Handover, SecondClaimHandsOverToTheFirst)
{
    TempDir runtime;
    ::chmod(runtime.path.c_str(), 0755);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path.string());
    auto first = desktop::try_claim();
    // There are two layers: the outer result tells whether claiming worked at all, the inner value
    // whether this caller holds the lock. A lock held elsewhere is a success with an empty inner
    // value, as the second claim shows.
    ASSERT_TRUE(first && *first);
    struct stat st {};
    ASSERT_EQ(::stat((runtime.path / "pelunox").c_str(), &st), 0);
    // The folder inside is private to its owner even though the runtime folder around it was
    // opened to 0755.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto second = desktop::try_claim();
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "the lock is held";

    // Before the receiver is up the hand-over gives up.
    desktop::Handover m{"/work", {"pelunox", "pelunox://callback?code=A&state=B"}};
    EXPECT_FALSE(desktop::hand_over((**first).dir(), m, 200));

    // Guards the list between the receiver's callback and this test, as the callback may run on
    // another thread.
    std::mutex mu;
    std::vector<desktop::Handover> got;
    desktop::Receiver receiver;
    ASSERT_TRUE(receiver.start((**first).dir(), [&](desktop::Handover h) {
        std::lock_guard lock(mu);
        got.push_back(std::move(h));
    }));
    EXPECT_TRUE(desktop::hand_over((**first).dir(), m));
    // The receiver is stopped before the mutex is taken. The callback needs the same mutex, so a
    // stop that waits for a running callback could not return while this thread held it.
    receiver.stop();
    std::lock_guard lock(mu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], m);
}

TEST(Handover, ForeignRuntimeFolderIsRefused)
{
    TempDir runtime;
    // The name resolves to an existing directory, but through a symbolic link, and runtime_dir
    // must fail instead of using it.
    fs::create_symlink("/", runtime.path / "pelunox");
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path.string());
    EXPECT_FALSE(desktop::runtime_dir());
}

namespace {

// Stands in for the shell around the dispatcher and records what commands do. The callbacks
// capture this object's address, so it must stay where it was built and not be copied or moved.
struct CommandRun {
    CommandEnv env;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> notified;
    // Replies are kept in the order they arrive. With background work run inline that is the order
    // of the calls, which lets tests pick a reply by index.
    std::vector<Result<Json>> replies;
    CommandRun()
    {
        env.notify = [this](std::string t, std::string b) { notified.emplace_back(t, b); };
        env.open_url = [this](const std::string& u) -> Result<void> {
            opened.push_back(u);
            return ok();
        };
        // Work runs at once on the calling thread, so its effects and its reply are there when
        // call returns and no test has to wait.
        env.background = [](std::function<void()> work) { work(); };
        env.started = std::chrono::system_clock::now() - std::chrono::seconds(2);
    }
    // Returns whether the dispatcher took the name, not whether the command succeeded; a failure
    // comes through the reply.
    bool call(const std::string& name, Json args = Json::object())
    {
        return dispatch_command(name, args, [this](Result<Json> r) { replies.push_back(std::move(r)); }, env);
    }
};

}  // namespace

TEST(Commands, OnlyTheExactNamesAreHandled)
{
    CommandRun run;
    // Near misses: a longer name, another case, a name without its suffix and an empty one. A name
    // that is not taken returns false and gets no reply, which leaves it to the caller to answer.
    for (const char* name : {"notify_systemx", "Notify_system", "open_url", "", "browser_view_show"})
        EXPECT_FALSE(run.call(name)) << name;
    EXPECT_TRUE(run.replies.empty());
    EXPECT_TRUE(run.call("notify_system", {{"title", "T"}, {"body", "B"}}));
    ASSERT_EQ(run.replies.size(), 1u);
    // A command with nothing to return still replies, with a JSON null.
    EXPECT_TRUE(run.replies[0] && run.replies[0]->is_null());
    EXPECT_EQ(run.notified, (std::vector<std::pair<std::string, std::string>>{{"T", "B"}}));
}

TEST(Commands, ArgumentErrorsRunNothing)
{
    CommandRun run;
    // Each call returns true because the name is known. The faults are, in turn, a missing url, a
    // number as url, a missing body, a string as height and a string as force.
    EXPECT_TRUE(run.call("open_url_external"));
    EXPECT_TRUE(run.call("open_url_external", {{"url", 5}}));
    EXPECT_TRUE(run.call("notify_system", {{"title", "T"}}));
    EXPECT_TRUE(run.call("browser_view_sync", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", "4"}, {"visible", true}}));
    EXPECT_TRUE(run.call("check_for_update", {{"force", "yes"}}));
    ASSERT_EQ(run.replies.size(), 5u);
    for (auto& r : run.replies) {
        // The error may be read only from a failed result, so this check ends the test before the
        // next line would touch a successful one.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("invalid args `")) << r.error().message();
    }
    EXPECT_TRUE(run.opened.empty());
    EXPECT_TRUE(run.notified.empty());
}

TEST(Commands, AnswersOfTheShellCommands)
{
    CommandRun run;
    run.call("open_url_external", {{"url", "https://example.org/a b"}});
    run.call("browser_display_set", {{"mode", "floating"}});
    run.call("browser_display_get");
    // An optional argument given as null passes the argument check, so the reply is the missing
    // update service and not an argument error.
    run.call("check_for_update", {{"lang", nullptr}});
    run.call("check_for_update_startup");
    run.call("install_update", {{"download", true}});
    ASSERT_EQ(run.replies.size(), 6u);
    // The address reaches the opener as given, its space not encoded.
    EXPECT_EQ(run.opened, std::vector<std::string>{"https://example.org/a b"});
    EXPECT_EQ(run.replies[1].error().message(), "Unknown browser display mode \"floating\" — use docked | hidden | window");
    // The refused floating mode left the setting alone, so the get that follows still answers
    // docked.
    EXPECT_EQ(*run.replies[2], Json("docked"));
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(run.replies[i].error().message(), kNoUpdateService);
}

TEST(Commands, OnlySafeSchemesOpenOutside)
{
    // The scheme is compared without regard to case. The list below shows that http also needs its
    // two slashes and mailto an address after the colon.
    for (const char* url : {"http://x", "HTTPS://example.org/", "mailto:a@b.c"})
        EXPECT_TRUE(platform::external_scheme_allowed(url)) << url;
    for (const char* url : {"file:///etc/passwd", "smb://host/share", "/tmp/x", "javascript:alert(1)", "http:x",
                            "ms-settings:", "mailto:"})
        EXPECT_FALSE(platform::external_scheme_allowed(url)) << url;
    // The opener applies the rule itself, so a caller that skips the check is still refused.
    EXPECT_FALSE(platform::open_external("file:///etc/passwd"));
}

// A link with a secret reaches the browser inside a page only the user can
// read, never on the browser's command line; the page goes after a while,
// and an address that would need escaping in it is not handed over.
TEST(Commands, ASecretLinkReachesTheBrowserThroughAPrivatePage)
{
    TempDir dir;
    const fs::path pages = dir.path / "run";
    ASSERT_EQ(::mkdir(pages.c_str(), 0700), 0);
    const fs::path seen = dir.path / "seen";
    const fs::path browser = dir.path / "browser.sh";
    {
        // The inner block closes the stream before the script is used; until then the text may sit
        // in the buffer, and a file open for writing cannot be executed.
        std::ofstream out(browser);
        out << "#!/bin/sh\nf=\"${1#file://}\"\n{ printf '%s\\n' \"$1\"; stat -c %a \"$f\"; cat \"$f\"; } > '"
            << seen.string() << ".part'\nmv '" << seen.string() << ".part' '" << seen.string() << "'\n";
    }
    ::chmod(browser.c_str(), 0755);
    ScopedEnv use("BROWSER", browser.string());
    const std::string link = "http://127.0.0.1:8090/open?code=" + std::string(48, 'a');
    // The page is given one second to live, which keeps the wait for its removal short.
    ASSERT_TRUE(platform::open_external_privately(link, pages, std::chrono::seconds(1)));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(seen); }, std::chrono::seconds(10)));
    std::ifstream in(seen);
    std::string arg, mode, page((std::istreambuf_iterator<char>(in)), {});
    // The record is taken apart by lines: the first is the argument, the next the mode, and the
    // page follows. The mode line stays in front of the page text, which does not disturb the
    // search below.
    arg = page.substr(0, page.find('\n'));
    page = page.substr(arg.size() + 1);
    mode = page.substr(0, page.find('\n'));
    EXPECT_TRUE(arg.starts_with("file://" + pages.string() + "/open-")) << arg;
    EXPECT_EQ(arg.find("code"), std::string::npos) << arg;
    EXPECT_EQ(mode, "600");
    EXPECT_NE(page.find("location.replace(\"" + link + "\")"), std::string::npos) << page;
    // Gone after its time.
    const fs::path made = arg.substr(7);
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(made); }, std::chrono::seconds(10))) << made;

    for (std::string refused : {"http://127.0.0.1:8090/open?code=a\"<script>", "javascript:alert(1)",
                                "file:///etc/passwd", "http://127.0.0.1:8090/a b"})
        EXPECT_FALSE(platform::open_external_privately(refused, pages)) << refused;
    // The first page has already been seen to disappear, so an empty folder shows that none of the
    // refused addresses left a page behind.
    EXPECT_TRUE(fs::is_empty(pages));
}

TEST(Commands, BootErrorIsThisStartsOnly)
{
    TempDir dir;
    // The start lies five seconds back: a line stamped now belongs to this start, one from thirty
    // hours ago to an earlier one. Thirty hours is more than time zones can differ, so the old
    // line stays old however its stamp is read.
    auto started = std::chrono::system_clock::now() - std::chrono::seconds(5);
    EXPECT_EQ(backend_boot_error(dir.path, started), std::nullopt) << "no log";

    // Stamped as the log writes them (local time and its offset from UTC,
    // here one that is not this machine's) and as earlier versions did.
    for (const char* format : {"[%Y-%m-%d %H:%M:%S %z]", "[%Y-%m-%d %H:%M:%S]"}) {
        SCOPED_TRACE(format);
        auto stamp = [format](std::chrono::system_clock::time_point t) {
            auto tt = std::chrono::system_clock::to_time_t(t);
            std::tm tm{};
            if (std::string_view(format).find("%z") != std::string_view::npos) {
                // Moving the time by 5 h 30 min and formatting it as UTC gives the wall clock at
                // +05:30. An instant of 12:00 UTC is written as 17:30 +0530, so a reader that
                // ignored the offset would get another instant.
                tt += 5 * 3600 + 30 * 60;
                ::gmtime_r(&tt, &tm);
                char buf[40];
                std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S +0530]", &tm);
                return std::string(buf);
            }
            ::localtime_r(&tt, &tm);
            char buf[40];
            std::strftime(buf, sizeof buf, format, &tm);
            return std::string(buf);
        };
        auto now = std::chrono::system_clock::now();
        {
            std::ofstream out(dir.path / "backend-error.log");
            out << stamp(now - std::chrono::hours(30)) << " old failure\n"
                << stamp(now) << " HTTP server failed  \r\n\n  \n";
        }
        // The last line with text is returned. The carriage return and the blank lines after it
        // are dropped, while its two trailing spaces are kept.
        EXPECT_EQ(backend_boot_error(dir.path, started), stamp(now) + " HTTP server failed  ");
        {
            // Opening the file again empties it, so just the old failure is left, and a log with
            // text in it can still give no error.
            std::ofstream out(dir.path / "backend-error.log");
            out << stamp(now - std::chrono::hours(30)) << " old failure\n\n";
        }
        EXPECT_EQ(backend_boot_error(dir.path, started), std::nullopt) << "an earlier start's failure";
    }
}

namespace {

// The test clears alive directly to play a window closed by the user; destroy clears it when the
// registry closes the window.
class FakeWindow : public app_windows::Window {
public:
    bool alive = true;
    int shows = 0;
    bool is_alive() override { return alive; }
    void show() override { ++shows; }
    void hide() override {}
    void destroy() override { alive = false; }
};

// Options and windows are stored at the same index, one pair per creation. The windows are shared
// with the registry, so a test can change or inspect one after it was handed out.
class FakeApp : public app_windows::AppHandle {
public:
    std::vector<app_windows::WindowOptions> made;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    Result<std::shared_ptr<app_windows::Window>> create_window(const app_windows::WindowOptions& options) override
    {
        made.push_back(options);
        windows.push_back(std::make_shared<FakeWindow>());
        return windows.back();
    }
    void show_main_window() override {}
};

}  // namespace

TEST(AppWindows, WithoutTheDesktopEveryOpenFails)
{
    app_windows::AppWindows w;
    EXPECT_FALSE(w.is_available());
    auto r = w.open_window("tab-1", "Notes");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), app_windows::AppWindows::kDesktopOnly);
    EXPECT_FALSE(w.has_window("tab-1"));
    EXPECT_TRUE(w.undocked_ids().empty());
    // Closing an id that was never opened, with no desktop registered, must simply return.
    w.close_window("tab-1");
}

TEST(AppWindows, LiveWindowsAreReusedAndDeadOnesReplaced)
{
    app_windows::AppWindows w;
    auto app = std::make_shared<FakeApp>();
    w.register_app(app);
    ASSERT_TRUE(w.open_window("tab_1", "Notes"));
    ASSERT_EQ(app->made.size(), 1u);
    EXPECT_EQ(app->made[0].label, "apptab-tab_1");
    EXPECT_EQ(app->made[0].url, "http://127.0.0.1:8090/window/tab_1");
    EXPECT_EQ(app->made[0].width, 940);
    EXPECT_EQ(app->made[0].min_height, 360);

    ASSERT_TRUE(w.open_window("tab_1", "Notes"));
    EXPECT_EQ(app->made.size(), 1u);
    // The live window is shown once, by the second open; creating it did not call show.
    EXPECT_EQ(app->windows[0]->shows, 1);

    // The registry is not told of this. It has to ask the window whether it is alive at the next
    // open.
    app->windows[0]->alive = false;  // closed by the user
    ASSERT_TRUE(w.open_window("tab_1", "Notes"));
    EXPECT_EQ(app->made.size(), 2u);

    ASSERT_TRUE(w.open_window("B", "Board"));
    // Index 2 is the board: 0 is the dead first window of tab_1 and 1 its replacement. The dead
    // board must then be missing from the undocked ids although close_window was not called for
    // it.
    app->windows[2]->alive = false;
    EXPECT_EQ(w.undocked_ids(), std::vector<std::string>{"tab_1"});
    w.close_window("tab_1");
    EXPECT_FALSE(app->windows[1]->alive);
    EXPECT_FALSE(w.has_window("tab_1"));
    EXPECT_TRUE(w.undocked_ids().empty());
}

TEST(AppWindows, TabIdsThatWouldChangeTheAddressAreRefused)
{
    app_windows::AppWindows w;
    auto app = std::make_shared<FakeApp>();
    w.register_app(app);
    // The id becomes a part of the window's address, so a slash, a question mark, a space, a
    // percent sign or an empty id is refused before the app is asked for a window.
    for (const char* id : {"../api/x?", "a/b", "", "tab 1", "t%2e"}) {
        auto r = w.open_window(id, "T");
        ASSERT_FALSE(r) << id;
        EXPECT_TRUE(r.error().message().starts_with("Failed to parse standalone window URL: ")) << id;
    }
    EXPECT_TRUE(app->made.empty());
}

TEST(UiFiles, IndexIsBuiltIn)
{
    auto index = ui_file("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    EXPECT_NE(index->bytes.find("<"), std::string::npos);
    // The leading slash is optional: both spellings give the same bytes.
    EXPECT_EQ(ui_file("index.html")->bytes, index->bytes);
    EXPECT_FALSE(ui_file("missing.js"));
    // These eight bytes are the signature that opens every PNG file.
    EXPECT_TRUE(icon_png().starts_with("\x89PNG\r\n\x1a\n"));
}

// The one reading of PELUNOX_WEBDRIVER_PORT the window, the role and the
// confinement share: a whole number from 1 to 65535, nothing else.
TEST(AutomationPort, OnlyAPortNumberTurnsTheAutomationOn)
{
    // Leading zeros are allowed and read as decimal, so 08080 is 8080. Signs, spaces, a hex prefix
    // and trailing letters are refused instead of being skipped, and the row of twenty nines does
    // not even fit in 64 bits.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> rows = {
        {"9515", 9515},
        {"1", 1},
        {"65535", 65535},
        {"08080", 8080},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        // 2^32 + 80: out of range, not 80 wrapped round.
        {"4294967376", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"80x", std::nullopt},
        {"0x50", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [given, port] : rows) {
        // The guard ends with each pass and restores what the variable held before the test, which
        // is why it is unset explicitly before the last check.
        ScopedEnv env("PELUNOX_WEBDRIVER_PORT", given);
        EXPECT_EQ(main::desktop_automation_port(), port) << "'" << given << "'";
    }
    ::unsetenv("PELUNOX_WEBDRIVER_PORT");
    // A variable that is not set means the same as an empty one: no automation port.
    EXPECT_EQ(main::desktop_automation_port(), std::nullopt);
}
