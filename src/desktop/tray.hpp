#pragma once
// The tray icon (an AppIndicator, "pelunox-tray", tooltip "PeluNox") with its
// menu "Open PeluNox" / "Quit PeluNox". Indicators have no click event of
// their own: "Open PeluNox" is the way back to a hidden window. A desktop
// without a tray host only lacks the icon; the app runs on.

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace pelunox::desktop {

struct TrayHandlers {
    std::function<void()> open;  // "pelunox-open"
    std::function<void()> quit;  // "pelunox-quit"
};

// Builds the tray; the icon file is written into `icon_dir`. The tray lives
// for the rest of the process. Main thread only.
Result<void> build_tray(const TrayHandlers& handlers, const std::filesystem::path& icon_dir);

}  // namespace pelunox::desktop
