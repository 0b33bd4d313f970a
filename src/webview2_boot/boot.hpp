#pragma once
// The web view runtime check before the desktop role starts. WebKitGTK is a
// package dependency here, so nothing is downloaded or installed: the check
// opens the display and makes one web view. When that fails the user gets an
// error box (and a line on standard error) and the desktop role ends with
// status 1.

#include <optional>
#include <string>

namespace pelunox::webview2_boot {

// What is missing, or nothing when the display opens and a web view can be
// made (initialises GTK).
std::optional<std::string> check();

// Shows what `check` found missing in an error box when a display is open.
void show_error(const std::string& text);

}  // namespace pelunox::webview2_boot
