#pragma once
// What the updater needs of the desktop application: its version, its own
// data folder, window events to every window, the user's browser and the
// restart. The desktop shell fills it; tests fill it with recorders.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/version.hpp"

namespace pelunox::updater {

struct App {
    // The version of this build (major.minor.patch).
    std::string version = std::string(program_version());
    // The application's data folder; none when it cannot be resolved.
    std::optional<std::filesystem::path> data_folder;
    // Sends a window event to every window; failures are the sender's.
    std::function<void(std::string_view name, const Json& payload)> emit;
    std::function<Result<void>(const std::string& url)> open_url;
    // Replaces the process by the application anew; returns only when that
    // failed.
    std::function<void()> restart;
};

// $XDG_DATA_HOME/pelunox, else ~/.local/share/pelunox; none without either.
std::optional<std::filesystem::path> default_data_folder();

// Executes $APPIMAGE when set, else /proc/self/exe, with these arguments
// (argv[0] first). Returns only when the exec failed.
void restart_process(const std::vector<std::string>& argv);

}  // namespace pelunox::updater
