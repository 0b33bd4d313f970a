#include "main/desktop_app.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/serve.hpp"
#include "api/state.hpp"
#include "app/app_state.hpp"
#include "app/reset.hpp"
#include "app_windows/app_windows.hpp"
#include "core/log_file.hpp"
#include "main/roles.hpp"
#include "models/surface.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/plug/install.hpp"

namespace pelunox::main {

namespace asio = boost::asio;

namespace {

void to_stderr(const std::string& text) { log::message(text, log::Level::Info, false); }

// The embedded server: waits (at most 45 s) for a previous manager to free
// the port, starts the services and serves. When the port stays held the
// desktop only shows the UI of the manager that holds it.
asio::awaitable<void> embedded_server(std::shared_ptr<app::AppState> app, EmbeddedServer server)
{
    auto state = api::ApiState::create(app, co_await asio::this_coro::executor);
    if (manager_holds_port(server.host, server.port)) {
        to_stderr(fmt::format("PeluNox :{} is held — waiting for the previous manager to release it.\n", server.port));
        auto since = std::chrono::steady_clock::now();
        asio::steady_timer pause(co_await asio::this_coro::executor);
        while (true) {
            if (std::chrono::steady_clock::now() - since >= std::chrono::seconds(45)) {
                to_stderr(
                    fmt::format("PeluNox :{} still owned — running without managers (secondary).\n", server.port));
                co_return;
            }
            pause.expires_after(std::chrono::milliseconds(500));
            co_await pause.async_wait(asio::use_awaitable);
            if (!manager_holds_port(server.host, server.port)) {
                to_stderr(fmt::format("PeluNox :{} released — starting managers in this process.\n", server.port));
                break;
            }
        }
    }
    if (!server.begin_services())
        co_return;
    {
        struct Ended {
            const std::function<void()>& done;
            ~Ended() { done(); }
        } ended{server.services_done};
        start_managers(state, server.port);
    }
    api::ServeOptions options{server.host, server.port, server.dist, std::nullopt, server.extra_origins};
    co_await api::serve(state, std::move(options));
}

// The Secretary's app browsers, closed on a loop of this thread's own: the
// window loop must not wait, and the embedded server's runtime may be busy.
// The loop stops when the shutdown is done; a close it gave up on is
// dropped with the loop. The loop itself is never destroyed: such a close
// may still be in a step on the blocking pool, which hands its result back
// to this loop when it ends (the process ends with _Exit right after).
void close_secretary_browsers(app::AppState& app)
{
    if (!secretary::manager_of(app))
        return;
    auto* io = new asio::io_context(1);
    asio::co_spawn(*io, secretary::daemon::shutdown_all(*secretary::manager_of(app)),
                   [io](std::exception_ptr) { io->stop(); });
    io->run();
}

DesktopApp open_desktop_app(const std::filesystem::path& data_dir, std::shared_ptr<app_windows::AppHandle> windows)
{
    auto app = app::AppState::new_in_dir(data_dir);
    secretary::plug::install(app);
    app->surface.set(models::Surface(models::Surface::desktop));
    app->app_windows->register_app(std::move(windows));
    DesktopApp opened;
    opened.become_manager = [app] { app->process_role.set("manager"); };
    // Not a coroutine itself: the server's frame holds its own copies.
    opened.serve = [app](EmbeddedServer server) { return embedded_server(app, std::move(server)); };
    opened.stop_children = [app] { app::stop_children(*app); };
    opened.close_secretary_browsers = [app] {
        close_secretary_browsers(*app);
        app::end_remaining_children();
    };
    opened.write_back = [app] { app::write_back_stores(*app); };
    return opened;
}

}  // namespace

DesktopHost desktop_host() { return DesktopHost{&open_desktop_app}; }

}  // namespace pelunox::main
