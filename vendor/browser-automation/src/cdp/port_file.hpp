#pragma once
// The "DevToolsActivePort" file that a browser started with a port of its
// own choosing writes into its profile root directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelunox::browser_automation::cdp {

inline constexpr const char* kPortFileName = "DevToolsActivePort";

struct ActivePort {
    uint16_t port = 0;
    std::string path;  // the browser's WebSocket path ("/devtools/browser" when the file has one line)
};

// The port and path of the profile's port file; nothing when the file is
// missing, unreadable, not UTF-8 or its first line is not a port.
std::optional<ActivePort> read_devtools_active_port(const std::filesystem::path& user_data_dir);

}  // namespace pelunox::browser_automation::cdp
