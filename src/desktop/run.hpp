#pragma once
// The desktop role: the web UI in a native window, a tray icon, deep links,
// second starts handed over, and (normally) the manager embedded in this
// process on 127.0.0.1:8090. Closing the window hides it; "Quit PeluNox" in
// the tray (or a termination signal) is the way out.

#include <string>
#include <vector>

#include "main/desktop_app.hpp"
#include "main/single_instance.hpp"

namespace pelunox::desktop {

// Runs the role until the user quits; returns the exit status. `argv` is the
// whole command line (program path first): links of the "pelunox" scheme in
// it are handled once the window is up; `host` opens the application state
// the window shows. GTK must be initialised.
int run(desktop::Guard guard, const std::vector<std::string>& argv, const main::DesktopHost& host);

}  // namespace pelunox::desktop
