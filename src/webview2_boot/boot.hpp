#pragma once
// The web view runtime check before the desktop role starts. WebKitGTK is a
// package dependency here, so nothing is downloaded or installed: the check
// opens the display and makes one web view. When that fails the user gets an
// error box (or, without a display, a line on standard error) and the
// process ends with status 1.

#include <optional>
#include <string>

namespace pelunox::webview2_boot {

// Returns when a web view can be made; ends the process otherwise. Leaves
// GTK initialised for the desktop role.
void ensure();

// What is missing, or nothing when the display opens and a web view can be
// made (initialises GTK).
std::optional<std::string> check();

}  // namespace pelunox::webview2_boot
