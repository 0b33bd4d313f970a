#pragma once
// Where the engine's view is and whether it is shown: laid over the side
// panel of the window "main" (docked), moved into the window
// "agent-browser-win" (window), or hidden. What is recorded of it (the
// requested display mode, the actual placement and the last valid
// side-panel rectangle) belongs to the UI's handle (AppHandle::
// engine_view_state); without a handle the readers give the start values.
// The desktop shell's browser view commands call these operations on the UI
// thread; the engine's show and park operations call them from its tasks
// (the work then runs on the UI thread).

#include <memory>

#include "browser_agent/adapter/webview_host.hpp"
#include "core/error.hpp"
#include "models/surface.hpp"

namespace pelunox::browser_agent::adapter {

using models::BrowserDisplay;

inline constexpr const char* kBrowserWindowLabel = "agent-browser-win";
inline constexpr const char* kBrowserWindowTitle = "PeluNox Browser";

// The recorded state of the engine view of the stored handle.
BrowserDisplay browser_display();
Placement current_placement();
DockBounds dock_bounds();

// The engine webview, or "Browser is not running — open a page first".
Result<std::shared_ptr<Webview>> engine_webview();

Result<void> sync_browser_view(double x, double y, double width, double height, bool visible);
Result<void> hide_browser_view();
Result<void> reload_browser_view();
Result<void> set_browser_display(BrowserDisplay mode);
// Moves the view into "agent-browser-win" (built on first use) and shows it.
Result<void> undock_engine(Webview& webview);
// Auto-resize off, then position and size; failures ignored.
void apply_dock_geometry(Webview& webview, double x, double y, double width, double height);

}  // namespace pelunox::browser_agent::adapter
