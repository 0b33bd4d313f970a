#include "desktop/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app/control.hpp"
#include "app/lock.hpp"
#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/display.hpp"
#include "browser_agent/adapter/picker.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "desktop/assets.hpp"
#include "desktop/commands.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/gtk_app.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"
#include "main/roles.hpp"
#include "models/data_dir.hpp"
#include "platform/backend_error.hpp"
#include "platform/launch.hpp"
#include "platform/runtime.hpp"
#include "updater/app.hpp"

namespace pelunox::desktop {

namespace asio = boost::asio;

namespace {

constexpr std::uint16_t kPort = 8090;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTrayTitle = "PeluNox";
constexpr const char* kTrayBody = "Still running in the tray — click the tray icon to reopen, or choose Quit to exit.";

// A message to the user on standard output or error, stamped as a log line
// where that stream is a log.
void say(const std::string& text, FILE* to)
{
    log::message(text, to == stdout ? log::Level::Info : log::Level::Warn, to == stdout);
}

// The built-in UI written out as a folder, so that the embedded server can
// serve it too (the standalone tab windows load it from 127.0.0.1:8090).
std::optional<std::filesystem::path> unpack_ui(const std::filesystem::path& dir)
{
    std::error_code ec;
    auto root = dir / "ui";
    std::filesystem::remove_all(root, ec);
    for (const auto& name : ui_file_names()) {
        auto file = ui_file(name);
        if (!file)
            return std::nullopt;
        auto target = root / name;
        std::filesystem::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(file->bytes.data(), static_cast<std::streamsize>(file->bytes.size()));
        if (!out.flush())
            return std::nullopt;
    }
    return root;
}

// The start of the embedded manager's services as the quit sees it. A quit
// that comes before they start keeps them from starting; a quit that comes
// while they start waits until they have, so that stopping this process's
// children afterwards finds every child they started and no service is
// still being made while the shutdown takes the others apart.
class ServiceStart {
public:
    // Called by the embedded server before it starts the services; false
    // when the quit came first and they must not start.
    bool begin()
    {
        std::lock_guard lock(mu_);
        if (step_ == Step::closed)
            return false;
        step_ = Step::starting;
        return true;
    }
    // The services have started (or their start threw).
    void end()
    {
        std::lock_guard lock(mu_);
        step_ = Step::closed;
        changed_.notify_all();
    }
    // Called by the quit: no start can begin after this returns, and one
    // under way has ended.
    void close()
    {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return step_ != Step::starting; });
        step_ = Step::closed;
    }

private:
    enum class Step { waiting, starting, closed };
    std::mutex mu_;
    std::condition_variable changed_;
    Step step_ = Step::waiting;
};

// The in-app browser view commands on the browsing engine's view.
class EngineView : public BrowserView {
public:
    Result<void> sync(double x, double y, double width, double height, bool visible) override
    {
        return browser_agent::adapter::sync_browser_view(x, y, width, height, visible);
    }
    Result<void> hide() override { return browser_agent::adapter::hide_browser_view(); }
    Result<void> reload() override { return browser_agent::adapter::reload_browser_view(); }
    Result<void> start_element_pick() override { return browser_agent::adapter::start_engine_pick(); }
    Result<void> stop_element_pick() override { return browser_agent::adapter::stop_engine_pick(); }
    Result<void> set_display(models::BrowserDisplay mode) override
    {
        return browser_agent::adapter::set_browser_display(mode);
    }
    models::BrowserDisplay display() override { return browser_agent::adapter::browser_display(); }
};

struct Shell {
    main::DesktopApp app;
    std::shared_ptr<GtkApp> gtk;
    std::atomic<bool> quit{false};
    // Termination signals are caught from the first moment of the role on;
    // one that comes before the window loop runs is held until it does.
    bool looping = false;
    bool quit_held = false;
    std::shared_ptr<ServiceStart> start = std::make_shared<ServiceStart>();
    bool daemon_mode = false;
    std::thread shutdown;
    std::unique_ptr<DeepLinks> links;
    CommandEnv commands;

    // "Quit PeluNox": the windows go at once; the blocking part of the
    // shutdown runs off the window loop, which ends when it is done.
    void request_quit()
    {
        if (quit.exchange(true))
            return;
        gtk->hide_all();
        bool stop_daemon = daemon_mode;
        shutdown = std::thread([stop_daemon, app = app, start = start] {
            // The embedded manager's services have started or never will.
            start->close();
            // As the manager role ends: first every child this process
            // started (its turns' commands, plugin processes, skill servers,
            // MCP servers, the in-app browser), then the Secretary's
            // browsers.
            app.stop_children();
            if (stop_daemon)
                (void)app::stop_manager(kPort);
            else
                app.close_secretary_browsers();
            app.write_back();
            post_to_main([] { gtk_main_quit(); });
        });
    }
};

gboolean on_signal(gpointer data)
{
    auto* s = static_cast<Shell*>(data);
    if (s->looping)
        s->request_quit();
    else
        s->quit_held = true;
    return G_SOURCE_CONTINUE;
}

std::filesystem::path executable_path(const std::vector<std::string>& argv)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self;
    return argv.empty() ? std::filesystem::path("pelunox") : std::filesystem::absolute(argv[0], ec);
}

}  // namespace

int run(desktop::Guard guard, const std::vector<std::string>& argv, const main::DesktopHost& host)
{
    platform::install_panic_recorder();
    auto shell = std::make_unique<Shell>();
    shell->commands.started = std::chrono::system_clock::now();
    Shell* s = shell.get();
    // From here on SIGTERM and SIGINT take the way out of "Quit PeluNox",
    // whenever they come: their default action would end the process with
    // the manager lock and this process's children left behind.
    g_unix_signal_add(SIGTERM, on_signal, s);
    g_unix_signal_add(SIGINT, on_signal, s);

    // The window first: the web view's helper processes start and load the
    // UI while the manager and the rest of the shell come up.
    if (!install_default_icon()) {
        say("pelunox: pelunox tray icon failed to load\n", stderr);
        return 1;
    }
    s->gtk = std::make_shared<GtkApp>();
    s->commands.notify = [](std::string title, std::string body) { notify_os(title, body); };
    s->commands.open_url = [](const std::string& url) { return platform::open_external(url); };
    s->commands.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    s->commands.data_dir = models::resolve_data_dir();
    auto updater_app = std::make_shared<updater::App>();
    updater_app->data_folder = updater::default_data_folder();
    updater_app->emit = [](std::string_view name, const Json& payload) {
        emit_to_webviews(std::string(name), payload);
    };
    updater_app->open_url = s->commands.open_url;
    updater_app->restart = [argv] { updater::restart_process(argv); };
    s->commands.updater = std::move(updater_app);

    MainWindowHooks hooks;
    hooks.commands = &s->commands;
    hooks.close_allowed = [s] {
        if (s->quit.load())
            return true;
        if (auto* main = static_cast<GtkWidget*>(s->gtk->find("main")))
            gtk_widget_hide(main);
        notify_os(kTrayTitle, kTrayBody);
        return false;
    };
    void* main_window = build_main_window(hooks);
    s->gtk->adopt("main", main_window);
    // The browsing engine lays its view over this window.
    if (auto attached = browser_agent::adapter::attach_desktop_window(main_window); attached)
        s->commands.browser = std::make_shared<EngineView>();
    else
        log::linef("browser", "the in-app browser is not available: {}", attached.error().message());

    // Where the manager runs.
    const char* use_daemon = std::getenv("PELUNOX_USE_DAEMON");
    if (use_daemon && std::string_view(use_daemon) == "1" && !std::getenv("PELUNOX_NO_DAEMON"))
        s->daemon_mode = app::ensure_manager(kHost, kPort, "desktop");

    s->app = host.open_app(s->commands.data_dir, s->gtk);

    auto runtime_dir = guard.held() ? guard.dir() : desktop::runtime_dir().value_or(
                                                        std::filesystem::temp_directory_path());
    std::unique_ptr<platform::Runtime> runtime;
    if (!s->daemon_mode) {
        if (main::probe_manager(kHost, kPort) && app::manager_is_stale()) {
            say("PeluNox manager on :8090 is an older build — replacing it with the embedded manager.\n", stdout);
            (void)app::stop_manager(kPort);
        }
        if (main::probe_manager(kHost, kPort)) {
            say("PeluNox manager already owns :8090 — attaching to it instead of starting an embedded server.\n",
                stderr);
        } else {
            s->app.become_manager();
            (void)app::try_claim_lock_on(kPort, kHost);
            runtime = std::make_unique<platform::Runtime>();
            main::EmbeddedServer server{kHost, kPort, unpack_ui(runtime_dir), {kUiOrigin}};
            server.begin_services = [start = s->start] { return start->begin(); };
            server.services_done = [start = s->start] { start->end(); };
            asio::co_spawn(runtime->context(), s->app.serve(std::move(server)), asio::detached);
        }
    }

    if (auto tray = build_tray({[s] { s->gtk->show_main_window(); }, [s] { s->request_quit(); }}, runtime_dir); !tray) {
        say(fmt::format("pelunox: {}\n", tray.error().message()), stderr);
        return 1;
    }

    s->links = std::make_unique<DeepLinks>([s] { s->gtk->show_main_window(); }, forward_in_background);
    // Registering the scheme writes a file and may start xdg-mime: off the
    // window loop.
    s->commands.background([self = executable_path(argv)] {
        if (auto registered = register_scheme(self); !registered)
            log::linef("deep-link", "the pelunox scheme is not registered: {}", registered.error().message());
    });
    std::vector<std::string> launch_links;
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (is_pelunox_link(argv[i]))
            launch_links.push_back(argv[i]);
    if (!launch_links.empty())
        s->links->handle(launch_links);

    desktop::Receiver receiver;
    if (guard.held()) {
        auto started = receiver.start(guard.dir(), [s](desktop::Handover message) {
            post_to_main([s, message = std::move(message)] {
                s->gtk->show_main_window();
                for (const auto& arg : message.args)
                    if (is_pelunox_link(arg))
                        s->links->handle({arg});
            });
        });
        if (!started)
            log::linef("single-instance", "second starts cannot reach this window: {}", started.error().message());
    }

    s->looping = true;
    if (s->quit_held)
        s->request_quit();
    gtk_main();

    // The loop ends only after "Quit PeluNox" and the shutdown thread.
    if (s->shutdown.joinable())
        s->shutdown.join();
    receiver.stop();
    if (runtime)
        runtime->stop();
    if (!s->daemon_mode)
        app::release_lock();  // deletes manager.lock only when this process holds it
    std::fflush(stdout);
    std::fflush(stderr);
    // The web views and their helper processes end with the process.
    std::_Exit(0);
}

}  // namespace pelunox::desktop
