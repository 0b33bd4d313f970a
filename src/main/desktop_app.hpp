#pragma once
// What the desktop role reaches of the application it shows. The role keeps
// its window, its tray and the order of its way out; main/ builds the
// application state behind these calls, serves it as the embedded manager
// and takes it down, so that the role's code does not change (or rebuild)
// with the composition root.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_windows/forward.hpp"
#include "core/awaitable.hpp"

namespace pelunox::main {

// The embedded manager's server and the role's say in when its services
// start.
struct EmbeddedServer {
    std::string host;
    std::uint16_t port = 0;
    // The UI folder served to the standalone tab windows, if any.
    std::optional<std::filesystem::path> dist;
    // Origins granted besides the loopback ones (the window's built-in UI).
    std::vector<std::string> extra_origins;
    // Asked right before the services start: false keeps them, and the
    // server, from starting.
    std::function<bool()> begin_services;
    // The services have started, or their start threw.
    std::function<void()> services_done;
};

// One application state, opened for the desktop role. Copies share it and
// keep it alive.
struct DesktopApp {
    // This process is the manager (the embedded server is about to run).
    std::function<void()> become_manager;
    // Waits (at most 45 s) for a previous manager to free the port, then
    // starts the background services and serves the API. Runs on the
    // runtime; when the port stays held it only returns.
    std::function<Awaitable<void>(EmbeddedServer)> serve;
    // Ends every child this process started (turns' commands, plugin
    // processes, skill and MCP servers, the in-app browser); returns when
    // they are gone.
    std::function<void()> stop_children;
    // Closes the Secretary's app browsers; returns when they are closed or
    // the close gave up.
    std::function<void()> close_secretary_browsers;
    // The last step of the quit: the stores write back what they keep in
    // memory or in side files (app::write_back_stores).
    std::function<void()> write_back;
};

// What the executable hands the desktop shell module.
struct DesktopHost {
    // Builds the application state over the data folder for the desktop
    // surface; its standalone windows open through `windows`.
    std::function<DesktopApp(const std::filesystem::path& data_dir, std::shared_ptr<app_windows::AppHandle> windows)>
        open_app;
};

DesktopHost desktop_host();

}  // namespace pelunox::main
