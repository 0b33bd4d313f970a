#pragma once
// The launch-related options of a browser session, and the launcher
// settings that BrowserSession::start makes of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser-automation/src/cdp/launch_config.hpp"

namespace pelunox::browser_automation::browser {

struct BrowserProfileConfig {
    std::optional<uint64_t> launch_timeout_secs;
    std::string browser = "chromium";
    std::vector<std::string> extra_args;
    std::optional<std::string> executable_path;
    std::optional<std::string> user_data_dir;
    std::optional<std::pair<int32_t, int32_t>> window_size;
    bool headless = true;
    // Where downloads go: a folder of its own under the temporary directory.
    std::filesystem::path downloads_path = default_downloads_path();

    static std::filesystem::path default_downloads_path();
};

// A session waits this long for a browser it starts, unless the profile
// says otherwise (longer than the launcher's own default: a cold profile on
// a loaded machine is slow to come up).
inline constexpr uint64_t kSessionLaunchTimeoutSecs = 120;

cdp::BrowserLaunchConfig launch_config_for(const BrowserProfileConfig& profile);

}  // namespace pelunox::browser_automation::browser
