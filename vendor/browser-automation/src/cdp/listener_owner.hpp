#pragma once
// Who listens on a loopback port: used before a browser found through a
// profile's port file is adopted, so that another user's process (or any
// program that took the port over) is never driven as our browser.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::browser_automation::cdp {

// True when the socket listening on `port` belongs to this user and a
// process holding it was started with "--user-data-dir=<user_data_dir>".
bool listener_is_own_browser(uint16_t port, std::string_view user_data_dir);
// The pid of that process, when there is one.
std::optional<int> own_browser_listening(uint16_t port, std::string_view user_data_dir);

}  // namespace pelunox::browser_automation::cdp
