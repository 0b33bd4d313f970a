// Starting, reconciling and stopping the Secretary's app watchers over a real
// application state: the reconciliation of a fresh data directory with two
// companies (staff member, team rooms, workspaces, channel repair, profile
// sweep, start tasks), one watcher per channel however often and from how
// many threads it is started, and the closing of app browsers on Debian's
// chromium, including one that no longer answers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "browser-automation/src/cdp/stale_profile.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "groups/group_store.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/workspace_store.hpp"
#include "support/eventually.hpp"
#include "support/plugged_app.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using browser_automation::browser::BrowserProfileConfig;

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s)
{
    return test::eventually(std::forward<F>(done), limit);
}

// A pid no process has any more.
int dead_pid()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A profile folder as a crashed browser leaves it: its lock names a process
// of this machine that is gone.
void crashed_profile(const fs::path& profile)
{
    fs::create_directories(profile);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    fs::create_symlink(std::string(host) + "-" + std::to_string(dead_pid()), profile / "SingletonLock");
    fs::create_symlink("/tmp/gone-socket", profile / "SingletonSocket");
}

bool locked(const fs::path& profile)
{
    return fs::is_symlink(fs::symlink_status(profile / "SingletonLock"));
}

// The runtime of every test here. The tasks the lifecycle spawns run
// detached and nobody waits for them (a start task may still be launching a
// browser when a test ends), so the runtime lives as long as the process,
// as the manager's does.
LoopThread& runtime()
{
    static auto* loop = new LoopThread;
    return *loop;
}

struct DaemonOffice {
    test::TempDataDir dir;
    std::shared_ptr<app::AppState> state = ::pelunox::test::plugged_app(dir.path);
    LoopThread& loop = runtime();

    // Watchers cycle every 50 ms here.
    DaemonOffice()
    {
        manager().set_watcher_clock({[](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 50ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
        }});
    }
    ~DaemonOffice()
    {
        // Watchers end on their next cycle once their channels are gone.
        for (const auto& ch : state->connectors->channels().lock()->list())
            (void)state->connectors->channels().lock()->remove(ch.id);
        (void)eventually([&] { return secretary::manager_of(*state)->daemons().lock()->empty(); });
        loop.run(daemon::shutdown_all(*secretary::manager_of(*state)));
    }
    SecretaryManager& manager() { return *secretary::manager_of(*state); }

    std::string company(const std::string& name) { return state->companies().lock()->create(name)->id; }
    // The app saved in the company's configuration, with its channel.
    void app(const std::string& company, const std::string& id, std::string_view status, bool with_channel = true)
    {
        WebApp a = WebApp::make(id, "Title " + id, "http://127.0.0.1:9/" + id, "public", "user");
        a.status = std::string(status);
        if (with_channel)
            a.channel_id = *channel_id_for(company, id);
        ASSERT_TRUE(manager().save_webapp_for(company, a));
        if (with_channel) {
            ASSERT_TRUE(channels_api::create_channel(*state->connectors, company, *manager().webapp_for(company, id)));
        }
    }
    void channel(const std::string& id, std::string connector, Json config)
    {
        connectors::Channel ch;
        ch.id = id;
        ch.connector = std::move(connector);
        ch.config = std::move(config);
        ASSERT_TRUE(state->connectors->channels().lock()->put(ch));
    }
    std::optional<connectors::Channel> stored(const std::string& id)
    {
        return state->connectors->channels().lock()->get(id);
    }
    bool watched(const std::string& channel_id) { return manager().daemons().lock()->contains(channel_id); }
};

// Launches that fail at once, as a broken installation's would: the start
// tasks go on without a browser. Made before the office it is used on, so
// the fake browser outlasts the office's last launch.
struct NoBrowser {
    NoBrowser()
    {
        const fs::path fake = dir.path() / "broken-browser";
        test::write_text(fake, "#!/bin/sh\necho \"$@\" >> '" + launches().string() + "'\nexit 1\n");
        fs::permissions(fake, fs::perms::owner_all);
    }
    // The office's browsers are launched with the fake one.
    void use_on(DaemonOffice& office) const
    {
        BrowserProfileConfig broken;
        broken.executable_path = (dir.path() / "broken-browser").string();
        office.manager().set_browser_launch_options(broken);
    }
    // One line of switches per launch.
    fs::path launches() const { return dir.path() / "launches"; }
    bool launched_on(const fs::path& profile) const
    {
        std::ifstream in(launches());
        const std::string flag = "--user-data-dir=" + profile.string() + " ";
        for (std::string line; std::getline(in, line);)
            if ((line + " ").find(flag) != std::string::npos)
                return true;
        return false;
    }
    test::TempDir dir;
};

TEST(SecretaryLifecycle, EnsureRunningReconcilesAFreshDataDirectory)
{
    NoBrowser no_browser;
    DaemonOffice o;
    no_browser.use_on(o);
    const std::string acme = o.company("Acme");
    o.app("default", "chat", login_status::kConnected);
    o.app("default", "draft", login_status::kNone);
    o.app("default", "pending", login_status::kLoggingIn, false);
    o.app(acme, "crm", login_status::kConnected);
    ASSERT_TRUE(o.manager().update_config(acme, [](SecretaryConfig& c) {
        c.enabled = false;
        c.auto_join_groups = false;
        return Result<void>{};
    }));
    // A channel moved to a workspace of no Secretary still belongs to its
    // company: its browser opens on that company's profile.
    ASSERT_TRUE(o.state->connectors->channels().lock()->update(*channel_id_for(acme, "crm"), [](connectors::Channel& ch) {
        ch.workspace = "ws-elsewhere";
        return true;
    }));
    // Channels whose app is gone, or that name none.
    o.channel("secretary-ghost", "secretary-webapp", {{"webapp", "ghost"}});
    o.channel("secretary-blank", "secretary-webapp", Json::object());
    o.channel("secretary-number", "secretary-webapp", {{"webapp", 5}});
    o.channel("tg-main", "telegram", {{"webapp", "ghost"}});
    // A stale capability list is replaced.
    ASSERT_TRUE(o.state->connectors->channels().lock()->update("secretary-chat", [](connectors::Channel& ch) {
        ch.capabilities = {};
        return true;
    }));
    for (auto [id, company] : {std::pair{"r-home", std::string("default")}, std::pair{"r-acme", acme}}) {
        groups::Group g;
        g.id = id;
        g.title = id;
        g.company_id = company;
        g.members = {"ada"};
        ASSERT_TRUE(o.state->groups().lock()->save(g));
    }
    const fs::path staff = orders::staff_folder(o.dir.path);
    fs::remove_all(staff);
    // Profiles left by crashed browsers: swept unless the app is watched,
    // logging in, being verified or holds a pooled browser.
    const fs::path home = o.dir.path / "secretary", theirs = o.dir.path / ("secretary-" + acme);
    for (const auto& p : {home / "ghost", theirs / "old", home / "chat", home / "pending", home / "checking",
                          home / "pooled", theirs / "chat"})
        crashed_profile(p);
    o.manager().verifying().lock()->emplace("checking", 1);
    o.manager().browsers().put("pooled", nullptr);

    daemon::ensure_running(o.loop.executor(), o.state);

    EXPECT_TRUE(fs::exists(staff / "staff.toml"));
    EXPECT_EQ(o.state->groups().lock()->get("r-home")->members, (std::vector<std::string>{"ada", "secretary"}));
    EXPECT_EQ(o.state->groups().lock()->get("r-acme")->members, (std::vector<std::string>{"ada"}));
    EXPECT_TRUE(o.state->workspaces().lock()->get_workspace("builtin-secretary"));
    EXPECT_TRUE(o.state->workspaces().lock()->get_workspace("builtin-secretary-" + acme));

    for (const char* gone : {"secretary-ghost", "secretary-blank", "secretary-number"})
        EXPECT_FALSE(o.stored(gone)) << gone;
    EXPECT_TRUE(o.stored("tg-main"));
    ASSERT_TRUE(o.stored("secretary-chat"));
    EXPECT_EQ(o.stored("secretary-chat")->capabilities,
              channels_api::capabilities_for_app(*o.manager().webapp_for("default", "chat")));
    EXPECT_TRUE(o.stored("secretary-draft"));
    // The channels file says the same.
    auto reread = connectors::ChannelStore::load(o.dir.path);
    EXPECT_FALSE(reread.get("secretary-ghost"));
    EXPECT_TRUE(reread.get("secretary-chat"));

    EXPECT_TRUE(eventually([&] { return !locked(home / "ghost") && !locked(theirs / "old"); }));
    for (const auto& spared : {home / "chat", home / "pending", home / "checking", home / "pooled", theirs / "chat"})
        EXPECT_TRUE(locked(spared)) << spared;

    // The connected app's start task starts its watcher though its browser
    // did not open; the switched-off company's app gets none, nor does an
    // app that is not connected.
    EXPECT_TRUE(eventually([&] { return o.watched("secretary-chat"); }));
    EXPECT_FALSE(o.watched("secretary-draft"));
    EXPECT_FALSE(o.watched(*channel_id_for(acme, "crm")));
    EXPECT_EQ(o.manager().daemons().lock()->size(), 1u);
    EXPECT_TRUE(eventually([&] { return no_browser.launched_on(theirs / "crm"); }));
    EXPECT_FALSE(no_browser.launched_on(home / "crm"));
}

TEST(SecretaryLifecycle, ChannelRepairKeepsTheChannelsOfAnUnreadableConfiguration)
{
    DaemonOffice o;
    const std::string acme = o.company("Acme");
    o.app(acme, "crm", login_status::kNone);
    const std::string channel = *channel_id_for(acme, "crm");
    // The file is damaged while the process runs; a fresh manager reads it.
    {
        std::ofstream broken(manager::config_path_for(o.dir.path, acme), std::ios::trunc);
        broken << "{\"webapps\": {\"crm\": ";
    }
    o.state = ::pelunox::test::plugged_app(o.dir.path);
    ASSERT_FALSE(o.manager().webapp_for(acme, "crm"));

    daemon::ensure_running(o.loop.executor(), o.state);
    EXPECT_TRUE(o.stored(channel));
}

TEST(SecretaryLifecycle, OneWatcherPerChannel)
{
    DaemonOffice o;
    const std::string acme = o.company("Acme");
    o.app("default", "chat", login_status::kDisconnected);
    o.app(acme, "crm", login_status::kDisconnected);
    ASSERT_TRUE(o.manager().update_config(acme, [](SecretaryConfig& c) {
        c.enabled = false;
        return Result<void>{};
    }));

    // Twice in a row, then from eight threads at once.
    daemon::spawn_daemon(o.loop.executor(), o.state, "secretary-chat");
    daemon::spawn_daemon(o.loop.executor(), o.state, "secretary-chat");
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&] { daemon::spawn_daemon(o.loop.executor(), o.state, "secretary-chat"); });
    for (auto& t : racers)
        t.join();
    // Neither an unknown channel nor one of a switched-off company is
    // registered.
    daemon::spawn_daemon(o.loop.executor(), o.state, "secretary-nothing");
    daemon::spawn_daemon(o.loop.executor(), o.state, *channel_id_for(acme, "crm"));
    EXPECT_EQ(*o.manager().daemons().lock(), (std::map<std::string, bool>{{"secretary-chat", true}}));

    // The watcher ends by itself when its channel goes; a later start runs
    // it again.
    ASSERT_TRUE(o.state->connectors->channels().lock()->update("secretary-chat", [](connectors::Channel& ch) {
        ch.enabled = false;
        return true;
    }));
    ASSERT_TRUE(eventually([&] { return !o.watched("secretary-chat"); }));
    ASSERT_TRUE(o.state->connectors->channels().lock()->update("secretary-chat", [](connectors::Channel& ch) {
        ch.enabled = true;
        return true;
    }));
    daemon::spawn_daemon(o.loop.executor(), o.state, "secretary-chat");
    EXPECT_TRUE(o.watched("secretary-chat"));
}

TEST(SecretaryLifecycle, ShutdownWithoutBrowsersEndsAtOnce)
{
    DaemonOffice o;
    o.app("default", "chat", login_status::kConnected);
    const auto started = std::chrono::steady_clock::now();
    o.loop.run(daemon::shutdown_all(o.manager()));
    o.loop.run(daemon::shutdown_company(o.manager(), "default"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// ---- on Debian's chromium ----

class LifecycleChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        BrowserProfileConfig launch;
        launch.launch_timeout_secs = 60;
        if (::getuid() == 0)
            launch.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
        office.emplace();
        office->manager().set_browser_launch_options(launch);
    }
    void TearDown() override { office.reset(); }
    DaemonOffice& o() { return *office; }
    fs::path profile(const std::string& company, const std::string& app_id)
    {
        return *o().manager().profile_dir_for(company, app_id);
    }
    void open(const std::string& company, const std::string& app_id)
    {
        auto opened = o().loop.run(pool::daemon_browser(o().manager(), company, app_id));
        ASSERT_TRUE(opened) << opened.error().message();
        ASSERT_TRUE(running(profile(company, app_id)));
    }
    static bool running(const fs::path& profile)
    {
        return test::process_running({"--user-data-dir=" + profile.string() + " "});
    }
    static bool gone(const fs::path& profile, std::chrono::milliseconds limit = 15s)
    {
        return test::processes_gone({"--user-data-dir=" + profile.string() + " "}, limit);
    }

    std::optional<DaemonOffice> office;
};

TEST_F(LifecycleChromium, ACompanyStopsItsOwnBrowsersAndShutdownEveryBrowserOfThePool)
{
    const std::string acme = o().company("Acme");
    o().app("default", "chat", login_status::kConnected);
    o().app(acme, "crm", login_status::kConnected);
    open("default", "chat");
    // Opened under another spelling of the company: the same browser key.
    open(" " + acme + " ", "crm");
    // A browser of an app that no configuration lists any more.
    open("default", "orphan");

    o().loop.run(daemon::shutdown_company(o().manager(), acme));
    EXPECT_TRUE(gone(profile(acme, "crm")));
    EXPECT_EQ(o().manager().browsers().get(*SecretaryManager::browser_key_for(acme, "crm")), nullptr);
    EXPECT_FALSE(o().manager().browsers().is_headless(*SecretaryManager::browser_key_for(acme, "crm")));
    EXPECT_TRUE(running(profile("default", "chat")));

    const auto started = std::chrono::steady_clock::now();
    o().loop.run(daemon::shutdown_all(o().manager()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, daemon::kCloseLimit);
    EXPECT_TRUE(o().manager().browsers().keys().empty());
    EXPECT_FALSE(o().manager().browsers().is_headless("chat"));
    EXPECT_TRUE(gone(profile("default", "chat")));
    EXPECT_TRUE(gone(profile("default", "orphan")));
}

TEST_F(LifecycleChromium, ABrowserWhoseCloseDoesNotFinishIsEndedAfterTheLimit)
{
    o().app("default", "chat", login_status::kConnected);
    open("default", "chat");
    auto pid = browser_automation::cdp::singleton_lock_pid(profile("default", "chat"));
    ASSERT_TRUE(pid);
    // A browser that answers nothing any more.
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);

    daemon::TakenBrowsers taken{{"chat", o().manager().browsers().take("chat")}};
    const auto started = std::chrono::steady_clock::now();
    o().loop.run(daemon::close_browsers(o().manager(), std::move(taken), 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    // Ended well before the abandoned close itself would give up (its
    // Browser.close waits 4 s, then 1.5 s more).
    EXPECT_TRUE(gone(profile("default", "chat"), 2500ms));
}

}  // namespace
}  // namespace pelunox::secretary
