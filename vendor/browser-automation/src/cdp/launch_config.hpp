#pragma once
// The launcher's settings and error, and the helpers that choose the browser
// executable and format what a failed browser wrote to its standard error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelunox::browser_automation::cdp {

struct BrowserLaunchConfig {
    std::string browser = "chromium";
    std::optional<std::string> executable_path;
    std::optional<std::string> user_data_dir;
    std::string profile_directory = "Default";
    bool headless = true;
    std::optional<std::pair<int32_t, int32_t>> window_size;
    std::optional<std::string> proxy_server;
    std::optional<std::string> proxy_bypass_list;
    std::optional<std::string> user_agent;
    bool no_sandbox = false;
    std::vector<std::string> extra_args;
    uint64_t launch_timeout_secs = 30;
};

// Why a launch failed.
struct LaunchError {
    struct ExecutableNotFound {
        uint64_t checked = 0;
    };
    struct LaunchFailed {
        std::string io_error;
    };
    struct StartupFailed {
        std::string message;
    };
    std::variant<ExecutableNotFound, LaunchFailed, StartupFailed> kind;

    std::string text() const;
};

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// The install locations of a Windows machine for a browser family, from the
// "ProgramFiles", "ProgramFiles(x86)" and "LOCALAPPDATA" variables.
std::vector<std::string> windows_candidate_paths(std::string_view browser, const EnvLookup& env);

// The install locations tried on this machine, in order: "chrome" and
// "msedge" narrow the list, any other name tries every family.
std::vector<std::string> candidate_paths(std::string_view browser);

// The executable to start: `executable_path` when something exists there,
// else `BROWSER_PATH` when something exists there, else the first candidate
// that is a regular file.
std::optional<std::filesystem::path> find_browser_executable(const BrowserLaunchConfig& config,
                                                             const EnvLookup& env = process_env());

// "; chromium stderr: a | b" from the captured bytes (the last 400
// characters of joined, trimmed, non-empty lines), or "" when they hold
// nothing but white space.
std::string fmt_stderr_tail(std::string_view bytes);

}  // namespace pelunox::browser_automation::cdp
