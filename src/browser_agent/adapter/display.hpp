#pragma once
// Where the engine's view is and whether it is shown: laid over the side
// panel of the window "main" (docked), moved into the window
// "agent-browser-win" (window), or hidden. Three process-wide values, each
// behind its own lock: the requested display mode, the actual placement and
// the last valid side-panel rectangle. The desktop shell's browser view
// commands call these operations on the UI thread; the engine's show and park
// operations call them from its tasks (the work then runs on the UI thread).

#include <memory>

#include "browser_agent/adapter/webview_host.hpp"
#include "core/error.hpp"
#include "models/surface.hpp"

namespace pelunox::browser_agent::adapter {

using models::BrowserDisplay;

enum class Placement { docked, window };

struct DockBounds {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
};

inline constexpr const char* kBrowserWindowLabel = "agent-browser-win";
inline constexpr const char* kBrowserWindowTitle = "PeluNox Browser";

BrowserDisplay browser_display();
void set_display_mode(BrowserDisplay mode);
Placement current_placement();
void set_placement(Placement placement);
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

// Back to the start values (tests).
void reset_display_state();

}  // namespace pelunox::browser_agent::adapter
