#pragma once
// The use cases of the side-panel tab endpoints: list with placements,
// activate, close, undock into a standalone window, dock back, and open.
// Each change is made under the application state's lock on the tab list,
// saved while the lock is held, and announced on the global event stream
// (apptab.*) after the lock is released.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/app_tabs.hpp"
#include "browser/open_tab.hpp"
#include "browser_agent/forward.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"

namespace pelunox::app_windows {
class AppWindows;
}

namespace pelunox::tabs {

// What the tab use cases work on: the tab list with its lock, the registry
// of standalone windows (none outside the desktop), the event stream and
// the folder of "app-tabs.json". Built from any root that offers them (the
// application state, a turn's services) for the length of one call.
struct TabDesk {
    template <typename Root>
        requires requires(Root& r) {
            r.app_tabs();
            r.app_windows;
            r.events;
            r.data_dir;
        }
    TabDesk(Root& root)
        : tabs(root.app_tabs()), windows(root.app_windows.get()), events(root.events), data_dir(root.data_dir)
    {
    }

    Locked<browser::AppTabs>& tabs;
    app_windows::AppWindows* windows;
    events::EventBus& events;
    std::filesystem::path data_dir;
};

// A tab request that did not go through fails NotFound (an unknown id),
// Invalid (a request the tabs refuse) or Failed; a failed save is NotSaved:
// the change was made in memory and announced all the same.

// {tab id: "window" or "strip"} in list order.
Json app_tab_placements(app_windows::AppWindows* windows, const std::vector<std::string>& tab_ids);

// {"tabs", "active", "placements"}, each tab as lists show it (a document
// without its text: see browser::Tab::listed_json).
Json list_app_tabs(TabDesk desk);

// The whole tab, its text included; nothing for an unknown id.
std::optional<Json> app_tab(TabDesk desk, const std::string& tab_id);

// NotFound "Tab not found" for an unknown id; saves and emits apptab.activated.
Result<void> activate_app_tab(TabDesk desk, const std::string& tab_id);

// Removes the tab (an unknown id changes nothing), closes its standalone
// window and emits apptab.closed, then apptab.activated when the active mark
// moved to a tab shown in the strip.
Result<void> remove_app_tab(TabDesk desk, const std::string& tab_id);

// remove_app_tab, after the engine's own tab of a "web-" id was asked to
// close (the rest of the id after "web-"; nothing is asked when `engine`
// holds none). The engine's answer is not used.
Awaitable<Result<void>> close_app_tab(TabDesk desk, browser_agent::adapter::EngineSlot* engine, std::string tab_id);

// NotFound for an unknown id; Invalid for an in-app browser tab; Failed with
// the window registry's text when no window opens.
Result<void> undock_app_tab(TabDesk desk, const std::string& tab_id);

// Closes the tab's window, makes it active, saves, emits apptab.docked.
Result<void> dock_app_tab(TabDesk desk, const std::string& tab_id);

struct OpenedTab {
    browser::Tab tab;
    bool is_new = false;
};

// Builds the tab (Invalid with the builder's message), decides the focus,
// inserts and saves it, emits apptab.opened or apptab.updated.
Awaitable<Result<OpenedTab>> open_app_tab(TabDesk desk, browser::OpenTabInput input, bool focus);

}  // namespace pelunox::tabs
