#pragma once
// The desktop-only commands the web UI calls through the window's script
// bridge (see desktop/window.hpp): a notification, the update commands, opening
// a link in the user's browser, the in-app browser view and the backend's
// boot error. The dispatcher handles exactly these thirteen names.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "models/surface.hpp"
#include "updater/app.hpp"

namespace pelunox::desktop {

// The answer of a call: a JSON value, or an error text for the UI.
using Reply = std::function<void(Result<Json>)>;

// The in-app browser view beside the chat, as the native browsing engine
// offers it. Absent until that engine is part of the build.
class BrowserView {
public:
    virtual ~BrowserView() = default;
    virtual Result<void> sync(double x, double y, double width, double height, bool visible) = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> reload() = 0;
    virtual Result<void> start_element_pick() = 0;
    virtual Result<void> stop_element_pick() = 0;
    virtual Result<void> set_display(models::BrowserDisplay mode) = 0;
    virtual models::BrowserDisplay display() = 0;
};

struct CommandEnv {
    std::function<void(std::string title, std::string body)> notify;
    std::function<Result<void>(const std::string& url)> open_url;
    // Runs blocking work off the window loop.
    std::function<void(std::function<void()>)> background;
    std::shared_ptr<BrowserView> browser;
    // The application as the updater sees it; without it the update
    // commands answer kNoUpdateService.
    std::shared_ptr<const updater::App> updater;
    std::filesystem::path data_dir;
    // Log lines stamped before this moment belong to an earlier start.
    std::chrono::system_clock::time_point started;
};

// False when the name is none of the commands (the bridge then answers its
// unknown-command error). Otherwise the reply is called exactly once: at
// once for the immediate commands, later for the background ones.
bool dispatch_command(const std::string& name, const Json& args, const Reply& reply, CommandEnv& env);

// The backend's boot error of this start: the recorded one, else the last
// non-blank line of "backend-error.log" when its time stamp is not older
// than `started`.
std::optional<std::string> backend_boot_error(const std::filesystem::path& data_dir,
                                              std::chrono::system_clock::time_point started);

inline constexpr std::string_view kNoUpdateService = "No update service is configured for this build of PeluNox";

}  // namespace pelunox::desktop
