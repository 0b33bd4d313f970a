#pragma once
// The main window of the desktop role: a GTK window holding a WebKitGTK view
// of the built-in web UI, served from the executable through the custom
// scheme "pelunox-app" (origin "pelunox-app://ui"), not over HTTP.
//
// The page reaches the desktop-only commands through a script bridge:
//   window.__PELUNOX__.invoke("notify_system", {title, body})  -> Promise
// (a message to the "pelunox" handler, answered once with the command's
// value, or rejected with its error text). window.__PELUNOX__.apiBase names
// the local API, and the page's fetch and EventSource send "/api/..." paths
// there.
//
// Only the UI's own origin is trusted: camera and microphone requests of
// other pages are left to the default (denied), and a foreign page never
// replaces the UI in the main window: it is opened in the user's browser.

#include <functional>
#include <string>

#include "desktop/commands.hpp"

namespace pelunox::desktop {

inline constexpr const char* kUiScheme = "pelunox-app";
inline constexpr const char* kUiOrigin = "pelunox-app://ui";
inline constexpr const char* kUiIndex = "pelunox-app://ui/index.html";

struct MainWindowHooks {
    // Asked on a close request: true lets the window close.
    std::function<bool()> close_allowed;
    // The dispatcher's environment (lives as long as the window).
    CommandEnv* commands = nullptr;
    // Called once when the UI page has finished loading.
    std::function<void()> ui_loaded;
};

// Registers the scheme with the default web context; once per process.
void register_ui_scheme();

// Sets the default window icon from the built-in PNG; false when it cannot
// be decoded.
bool install_default_icon();

// Builds the window "main" (1280 x 800, at least 800 x 600, title
// "PeluNox") showing the UI; returns the GtkWindow*. Main thread only.
void* build_main_window(const MainWindowHooks& hooks);

// Sends a window event to every web view of the UI: the page receives a
// DOM CustomEvent of that name whose `detail` is the payload. Safe from any
// thread (the views are touched on the GTK thread only).
void emit_to_webviews(const std::string& name, const Json& payload);

// True when the address belongs to the built-in UI.
bool is_ui_address(const std::string& uri);

}  // namespace pelunox::desktop
