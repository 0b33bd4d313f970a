#include "main/roles.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/middleware.hpp"
#include "api/serve.hpp"
#include "api/sessions_routes.hpp"
#include "api/start_gate.hpp"
#include "api/state.hpp"
#include "api/static_files.hpp"
#include "app/app_state.hpp"
#include "app/control.hpp"
#include "app/lock.hpp"
#include "app/probe.hpp"
#include "app/reset.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "browser_agent/adapter/app_handle.hpp"
#include "chat/session_control.hpp"
#include "cli/entry.hpp"
#include "core/heap.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/paths.hpp"
#include "main/cli_state.hpp"
#include "models/data_dir.hpp"
#include "platform/backend_error.hpp"
#include "platform/launch.hpp"
#include "platform/netif.hpp"
#include "platform/ports.hpp"
#include "platform/private_files.hpp"
#include "platform/runtime.hpp"
#include "protect/protect.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/plug/install.hpp"
#include "stores/files.hpp"
#include "stores/session_start.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::main {

namespace asio = boost::asio;

namespace {

// How long a stop waits for the running turns to store what they streamed.
constexpr std::chrono::seconds kTurnsStopLimit{5};

// A role's messages: plain on a terminal, log lines in manager.log.
void say(const std::string& text) { log::message(text, log::Level::Info, true); }

void complain(const std::string& text) { log::message(text, log::Level::Warn, false); }

// Runs the body on a fresh runtime and returns when it has finished; the
// runtime's threads stop and every task still on it is dropped. The runtime
// itself is never destroyed: a task given up on at shutdown (a browser close
// past its limit, say) may still be in a step on the blocking pool, which
// hands its result back to this runtime when it ends, as the process exits.
// With `first_threads`, the body starts on that many threads and this one,
// and starts the rest of the pool itself when it needs them
// (Runtime::start_rest); this thread then only waits.
int run_on_runtime(unsigned first_threads, std::function<asio::awaitable<int>(platform::Runtime&)> body)
{
    auto& runtime = *new platform::Runtime(0, first_threads);
    std::promise<int> done;
    auto finished = done.get_future();
    asio::co_spawn(runtime.context(), body(runtime), [&done](std::exception_ptr e, int status) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                complain(fmt::format("pelunox: {}\n", ex.what()));
            } catch (...) {
            }
            status = 1;
        }
        done.set_value(status);
    });
    if (first_threads != 0)
        runtime.help_until_rest(
            [&finished] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    int status = finished.get();
    runtime.stop();
    return status;
}

// Catches Ctrl-C and termination requests from its construction on; a role
// makes it before it prints anything a user (or a script) may answer with a
// signal, so that a signal arriving before the wait starts is held for it
// rather than ending the process.
asio::signal_set stop_signals(const asio::any_io_executor& executor)
{
    // SIGHUP: the terminal or the login session went away.
    return asio::signal_set(executor, SIGINT, SIGTERM, SIGHUP);
}

// Waits for Ctrl-C (or a termination request).
asio::awaitable<void> interrupted(asio::signal_set& signals) { co_await signals.async_wait(asio::use_awaitable); }

// Every half minute, hands the memory that a burst of work freed (a long
// room log read and sent, many posts) back to the system once enough of it
// lies free, so that an idle manager shrinks back; never ends by itself.
asio::awaitable<void> trim_freed_memory_now_and_then()
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(std::chrono::seconds(30));
        co_await timer.async_wait(asio::use_awaitable);
        trim_freed_memory(4u << 20);
    }
}

// Serves until the server ends or Ctrl-C comes; true when Ctrl-C came first.
asio::awaitable<bool> serve_until_interrupted(api::ApiState state, api::ServeOptions options, asio::signal_set& signals)
{
    using namespace asio::experimental::awaitable_operators;
    auto which = co_await (api::serve(std::move(state), std::move(options)) || interrupted(signals));
    co_return which.index() == 1;
}

// The background services of a manager whose listener is up; the gate
// opens when they have started. A service that cannot start ends the
// manager as a termination request would.
void start_services(const api::ApiState& state, std::uint16_t port, api::StartGate& started)
{
    try {
        start_managers(state, port);
    } catch (const std::exception& e) {
        complain(fmt::format("pelunox: the manager's services did not start: {}\n", e.what()));
        ::kill(::getpid(), SIGTERM);
    }
    started.open();
}

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The temporary files of writes that a killed manager left behind; this
// one holds the data folder's lock and has written nothing yet (the state,
// whose session store may start writing at once, is made after). The
// workspaces' folders are the user's and are left alone.
void remove_stale_temps(const std::filesystem::path& data_dir)
{
    std::vector<std::filesystem::path> workspaces;
    for (const auto& ws : stores::WorkspaceStore(data_dir / "activity").list_workspaces())
        if (!ws.path.empty())
            workspaces.emplace_back(ws.path);
    if (auto removed = stores::remove_stale_temps(data_dir, workspaces))
        log::linef("manager", "removed {} temporary file(s) left by an earlier run", removed);
}

// A program that is not a manager holding the port (one that answers as a
// manager too) is named, so that the user can end it; true when there is
// one.
bool port_held_by_another_program(std::uint16_t port)
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (const auto& holder : platform::port_holders(port))
        if (!holder.program.empty() && holder.program != self.string() &&
            !std::filesystem::path(holder.program).filename().string().starts_with("pelunox")) {
            complain(fmt::format("port {} is held by {} (pid {}), which is not a pelunox manager — end it, or "
                                 "start the manager on another port.\n",
                                 port, holder.program, holder.pid));
            return true;
        }
    return false;
}

// Ending without the orderly shutdown (the display lost, a fatal error)
// still ends the Secretary's browsers: nothing else would.
void end_browsers_on_abrupt_exit()
{
    browser_agent::adapter::on_display_lost([] { browser_automation::cdp::end_every_launched_browser(); });
    static std::terminate_handler previous_terminate = std::set_terminate([] {
        browser_automation::cdp::end_every_launched_browser();
        if (previous_terminate)
            previous_terminate();
        std::abort();
    });
}

// The session folder's early list is read from the first moment, so that
// the list's first page answers as soon as the listener is up, without
// waiting for the state; its load waits for the state's session store
// (after the stale temporary files are swept). Nothing when there is no
// thread to spare: the store then loads its folder itself.
std::shared_ptr<stores::SessionStart> early_session_start(const std::filesystem::path& data_dir)
{
    try {
        return std::make_shared<stores::SessionStart>(app::AppState::sessions_dir_of(data_dir),
                                                      stores::SessionStart::HoldLoad{});
    } catch (const std::system_error&) {
        return nullptr;
    }
}

// The manager's application state, into `app`, and the API's state over it.
api::ApiState build_manager_state(platform::Runtime& runtime, const std::filesystem::path& data_dir,
                                  const asio::any_io_executor& ex, std::shared_ptr<stores::SessionStart> sessions_start,
                                  std::shared_ptr<app::AppState>& app)
{
    // The state's stores, the services after them and the requests they let
    // through use the whole pool.
    runtime.start_rest();
    remove_stale_temps(data_dir);
    app = app::AppState::new_in_dir(data_dir, std::move(sessions_start));
    secretary::plug::install(app);
    app->process_role.set("manager");
    auto surface = env("PELUNOX_SURFACE");
    app->surface.set(surface ? models::Surface::parse(*surface) : models::Surface(models::Surface::manager));
    auto state = api::ApiState::create(app, ex);
    // The browser tools of this manager's turns need a UI loop of their own:
    // it comes up on the first browser call (or reports why it cannot), so
    // that an idle manager maps no toolkit.
    browser_agent::adapter::allow_ui_runtime_on_first_use();
    return state;
}

// What the manager's listener serves before and while its state is built.
api::ServeOptions manager_serve_options(const std::string& host, std::uint16_t port,
                                        const std::optional<std::string>& password,
                                        std::shared_ptr<api::StartGate> started,
                                        const std::shared_ptr<stores::SessionStart>& sessions_start,
                                        const std::filesystem::path& data_dir)
{
    api::ServeOptions options{host, port, api::resolve_dist(), password, {}};
    options.gate = std::move(started);
    options.serves_interface = true;
    // The session list's first page and a session's latest page, while the
    // state is built, from what the folder's start has read.
    options.early_answer = [early = std::weak_ptr(sessions_start),
                            data_dir](const api::Request& req) -> std::optional<api::Response> {
        auto start = early.lock();
        if (!start)
            return std::nullopt;
        if (auto list = api::sessions::early_list_page(*start, req))
            return list;
        return api::sessions::early_latest_page(*start, data_dir, req);
    };
    if (!options.dist)
        log::warn("", api::missing_interface_text());
    return options;
}

// The orderly end of a manager: nothing is stopped before everything has
// started; then the running turns, stopped as the user's stop does (each
// keeps what it streamed, marked interrupted), the programs it started, the
// Secretary's browsers, and the stores written back.
asio::awaitable<void> stop_manager(std::shared_ptr<app::AppState> app, std::optional<api::ApiState> serving,
                                   bool launched, std::shared_ptr<api::StartGate> started)
{
    if (launched)
        co_await started->wait();
    if (serving) {
        if (auto left = co_await chat::stop_every_turn(*serving, kTurnsStopLimit))
            log::linef("manager", "{} turn(s) did not end within {} s of the stop", left,
                       std::chrono::duration_cast<std::chrono::seconds>(kTurnsStopLimit).count());
    }
    if (app)
        app::stop_children(*app);
    say("Shutting down the manager — closing the Secretary's background browsers...\n");
    if (app)
        co_await secretary::daemon::shutdown_all(*secretary::manager_of(*app));
    app::end_remaining_children();
    if (app)
        app::write_back_stores(*app);
}

// The manager on its runtime: serves until Ctrl-C (or a termination
// request), then stops in order; its exit status.
asio::awaitable<int> serve_manager(platform::Runtime& runtime, std::string host, std::uint16_t port,
                                   std::optional<std::string> password)
{
    auto signals = stop_signals(co_await asio::this_coro::executor);
    auto ex = co_await asio::this_coro::executor;
    auto data_dir = models::resolve_data_dir();
    // The listener answers the health check before the application state is
    // built (reading its stores, and on a fresh data folder writing their
    // first files): every other request waits until it serves and its
    // background services have started.
    std::shared_ptr<app::AppState> app;
    std::optional<api::ApiState> serving;
    std::shared_ptr<stores::SessionStart> sessions_start = early_session_start(data_dir);
    auto build = [&app, &serving, &runtime, &sessions_start, data_dir, ex]() -> asio::awaitable<api::ApiState> {
        auto state = build_manager_state(runtime, data_dir, ex, std::move(sessions_start), app);
        serving = state;
        co_return state;
    };
    // The background services start once the state serves, so that the
    // first health answer does not wait for them (their first passes read
    // and write stores); every other request waits until they have.
    auto started = std::make_shared<api::StartGate>();
    // The session list's first page and a session's latest page answer
    // while the services start (which may wait for the session folder).
    started->early_get = api::sessions::answered_early;
    auto launched = std::make_shared<std::atomic<bool>>(false);
    api::ServeOptions options = manager_serve_options(host, port, password, started, sessions_start, data_dir);
    options.on_listening = [&serving, port, started, launched, ex] {
        launched->store(true);
        // The link that opens the interface with the user's credential,
        // once, for the user at the terminal (never into a log file).
        if (::isatty(STDOUT_FILENO))
            say(fmt::format("Open the interface (a link that works once, within two minutes): {}\n",
                            api::open_link(port, api::mint_open_code())));
        asio::post(ex, [state = *serving, port, started] { start_services(state, port, *started); });
    };
    // A failure to build the state ends the manager as before: it is held
    // here, since the wait for a signal would outlast it.
    std::exception_ptr failed;
    // A manager that could not serve at all (its port held, no credential)
    // ends with a failure status.
    bool served = true;
    auto serve_role = [&]() -> asio::awaitable<void> {
        try {
            served = co_await api::serve_while_building("manager", data_dir, build, std::move(options));
        } catch (...) {
            failed = std::current_exception();
        }
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (serve_role() || interrupted(signals) || trim_freed_memory_now_and_then());
    if (failed)
        std::rethrow_exception(failed);
    co_await stop_manager(app, serving, launched->load(), started);
    co_return served ? 0 : 1;
}

}  // namespace

std::uint16_t data_folder_manager_port(std::uint16_t port, bool port_given)
{
    auto running = app::running_manager_port();
    if (!running)
        return port;
    if (port_given && port != *running)
        complain(fmt::format("pelunox: this data folder's manager runs on :{}, not :{}; using it.\n", *running, port));
    return *running;
}

bool probe_manager(const std::string& host, std::uint16_t port) { return app::is_manager_up_on(host, port); }

bool manager_holds_port(const std::string& host, std::uint16_t port)
{
    if (probe_manager(app::probe_host(host), port))
        return true;
    if (auto locked = app::locked_hostname())
        return probe_manager(*locked, port);
    return false;
}

int run_manager(const std::string& host, std::uint16_t port)
{
    // Everything the manager makes is the user's alone; the programs it
    // starts get the mask it was started with.
    platform::keep_files_private();
    platform::install_panic_recorder();
    // A write to the pipe of a child that has already ended (an MCP server
    // that exits at once) fails with EPIPE rather than ending the manager
    // and every connection it serves. Its children get the default back.
    ::signal(SIGPIPE, SIG_IGN);
    // A data folder made here is the user's alone; the lock file below
    // would otherwise make it with the usual mode.
    platform::make_private_dir(models::resolve_data_dir());
    // A detached manager writes to manager.log, which stays within its bound.
    log::bound_stderr_file(app::kManagerLogBound);
    if (env("PELUNOX_RESET_RELAUNCH") == std::optional<std::string>("1"))
        std::this_thread::sleep_for(std::chrono::seconds(4));
    auto password = api::server_password();
    if (auto refusal = api::refuse_open_bind(host, password)) {
        complain(*refusal);
        return 1;
    }
    // Who holds the port is asked only when it cannot be bound: finding out
    // reads the sockets of the whole machine.
    if (!platform::port_is_free_on(host, port) && port_held_by_another_program(port))
        return 1;
    if (manager_holds_port(app::probe_host(host), port)) {
        complain(fmt::format("pelunox manager is already running on :{} — refusing a second owner.\n", port));
        return 1;
    }
    if (!app::try_claim_lock_on(port, host)) {
        complain("pelunox manager lock is held by a live pid — refusing a second owner.\n");
        return 1;
    }
    end_browsers_on_abrupt_exit();
    // Two threads to begin with: the first answers need no more, and the
    // build of the state starts the rest.
    int status = run_on_runtime(
        2, [host, port, password](platform::Runtime& runtime) { return serve_manager(runtime, host, port, password); });
    app::release_lock();
    return status;
}

int run_web(const std::string& host, std::uint16_t asked_port, bool port_given, bool open)
{
    platform::install_panic_recorder();
    // The data folder's running manager, on whatever port, serves this
    // interface: it is opened, never a second backend beside it.
    const std::uint16_t port = data_folder_manager_port(asked_port, port_given);
    const std::string address = fmt::format("http://{}:{}", host, port);
    auto password = api::server_password();
    if (password)
        say("Password protection enabled (PELUNOX_SERVER_PASSWORD is set)\n");
    if (auto refusal = api::refuse_open_bind(host, password)) {
        complain(*refusal);
        return 1;
    }
    bool attached = false;
    if (!env("PELUNOX_NO_DAEMON"))
        attached = app::ensure_manager(host, port, "web");
    if (platform::is_wildcard(host)) {
        std::string text =
            fmt::format("PeluNox web listens on every interface (port {}):\n  http://127.0.0.1:{}\n", port, port);
        for (const auto& url : platform::http_urls(port))
            text += "  " + url + "\n";
        say(text);
    }
    // The interface opens through a one-time link of the manager's, which
    // hands the page a key of its own (a cookie) and leaves the address
    // bar; a manager started by this process makes its own. The browser
    // gets the link through a page of the user's private runtime folder,
    // never on its command line.
    auto open_interface = [](const std::string& link) {
        say("Opening the interface in your browser...\n");
        auto dir = paths::private_runtime_dir();
        Result<void> opened = dir ? platform::open_external_privately(link, *dir) : Result<void>(fail(dir.error()));
        if (!opened)
            complain(fmt::format("Failed to open browser: {}\n", opened.error().message()));
        // For a browser that did not start, or cannot read the user's runtime
        // folder (one confined to folders of its own): the link itself, on a
        // terminal only, never into a log.
        if (::isatty(STDOUT_FILENO))
            say(fmt::format("{} {} (a link that works once, within two minutes)\n",
                            opened ? "If the browser shows no interface, visit" : "Visit", link));
    };
    if (open && attached) {
        if (auto link = app::request_open_link("127.0.0.1", port))
            open_interface(*link);
        else
            complain(fmt::format("pelunox: the manager on :{} gave no link to open the interface with (is {} "
                                 "readable?)\n",
                                 port, protect::api_token_path() ? protect::api_token_path()->string() : "api.token"));
    } else if (open) {
        say(fmt::format("The interface opens once the manager listens on {}\n", address));
    } else {
        say(fmt::format("Backend listening on {}\n", address));
    }

    return run_on_runtime(0, [=](platform::Runtime&) -> asio::awaitable<int> {
        auto signals = stop_signals(co_await asio::this_coro::executor);
        auto app = app::AppState::new_in_dir(models::resolve_data_dir());
        secretary::plug::install(app);
        app->surface.set(models::Surface(models::Surface::web));
        if (attached) {
            say("The background manager keeps PeluNox running after this session closes.\n");
            co_await interrupted(signals);
            say(fmt::format("Interface detached — the background manager keeps running on {}.\n", address));
            co_return 0;
        }
        auto state = api::ApiState::create(app, co_await asio::this_coro::executor);
        auto dist = api::resolve_dist();
        if (manager_holds_port("127.0.0.1", port)) {
            complain(fmt::format("PeluNox :{} is held — waiting for the previous manager to release it.\n", port));
            auto since = std::chrono::steady_clock::now();
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (true) {
                if (std::chrono::steady_clock::now() - since >= std::chrono::seconds(45)) {
                    complain(fmt::format("PeluNox :{} still owned — running without managers (secondary).\n", port));
                    break;
                }
                pause.expires_after(std::chrono::milliseconds(500));
                co_await pause.async_wait(asio::use_awaitable);
                if (!manager_holds_port("127.0.0.1", port)) {
                    complain(fmt::format("PeluNox :{} released — starting managers in this process.\n", port));
                    start_managers(state, port);
                    break;
                }
            }
        } else {
            start_managers(state, port);
        }
        if (!dist)
            log::warn("", api::missing_interface_text());
        api::ServeOptions serving{
            .host = host, .port = port, .dist = dist, .password = password, .serves_interface = true};
        if (open)
            serving.on_listening = [open_interface, port] {
                open_interface(api::open_link(port, api::mint_open_code()));
            };
        bool ctrl_c = co_await serve_until_interrupted(state, std::move(serving), signals);
        app::stop_children(*app);
        if (ctrl_c) {
            say("Shutting down...\n");
            co_await secretary::daemon::shutdown_all(*secretary::manager_of(*app));
        }
        app::end_remaining_children();
        app::write_back_stores(*app);
        co_return 0;
    });
}

int run_cli(const std::vector<std::string>& args, std::optional<std::uint16_t> port)
{
    // Help, the version and a refused flag start nothing. Otherwise the cli
    // attaches to the data folder's manager on the port its lock records
    // (or --port), and starts one only when none runs there.
    if (!cli::answers_alone(args))
        (void)app::ensure_manager("127.0.0.1", data_folder_manager_port(port.value_or(8090), port.has_value()), "cli");
    // `pelunox cli ... | head` ends quietly when the reader goes.
    ::signal(SIGPIPE, SIG_IGN);
    return cli::run(args, cli_state_source());
}

int stop_manager_entry(std::uint16_t asked_port, bool port_given)
{
    // The data folder's manager is the one stopped, on the port its lock
    // records, never a manager of another data folder on the asked port:
    // without a live holder of the lock nothing is asked to stop.
    if (!app::lock_held_by_other()) {
        app::remove_stale_lock();
        say(fmt::format("pelunox: no manager is running for {}\n", models::resolve_data_dir().string()));
        return 0;
    }
    const std::uint16_t port = data_folder_manager_port(asked_port, port_given);
    if (app::stop_manager(port)) {
        say(fmt::format("PeluNox manager stopped — nothing left running on :{}.\n", port));
        return 0;
    }
    complain(fmt::format("pelunox: no running manager found on :{} (see {}).\n", port, app::lock_path().string()));
    return 1;
}

}  // namespace pelunox::main
