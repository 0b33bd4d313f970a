#pragma once
// The desktop role from the executable's side. The window, the tray and the
// notifications live in the desktop shell module (libpelunox-desktop.so
// beside the executable), which brings GTK and WebKitGTK with it; the other
// roles never load it.

#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "main/desktop_shell_abi.hpp"
#include "loadable/library.hpp"

namespace pelunox::desktop {

// The shell's system libraries whose Debian package the naming rule does
// not give.
std::span<const loadable::Provider> shell_providers();

// Loads the shell module (once) and checks that it was built for this
// executable.
Result<const PelunoxDesktopShell*> load_shell();

// The desktop role: a second start hands its arguments to the running window
// and ends the process here, before anything heavy is loaded; otherwise the
// shell is loaded, the display checked and the window run over the
// application state `host` opens. Returns the exit status (1 with a message
// on standard error when the shell cannot start).
int run_desktop(const std::vector<std::string>& argv, const main::DesktopHost& host);

}  // namespace pelunox::desktop
