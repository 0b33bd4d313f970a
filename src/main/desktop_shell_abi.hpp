#pragma once
// The table of functions the desktop shell module (GTK, WebKitGTK, the tray
// and notifications, built as a library of its own) hands to the executable.
// The executable opens the module only in the desktop role, finds the entry
// point below and calls through the table; the module in turn uses the
// executable's own code (the manager, the stores) directly, and reaches
// the application state only through the host the run call hands it.

#include <cstdint>

namespace pelunox::main {
struct DesktopHost;
}

extern "C" {

struct PelunoxDesktopShell {
    // kDesktopShellAbi of the build that made the module.
    std::uint32_t abi;
    // Initialises GTK and makes one web view. Null when a window can be
    // opened; otherwise what is missing (text owned by the module).
    const char* (*check)();
    // Shows the text in an error box when a display is open (stderr is the
    // caller's).
    void (*show_error)(const char* text);
    // Runs the desktop role until the user quits and returns its exit status.
    // `guard_fd` is the held single-instance lock (-1 when none) in the
    // folder `guard_dir`; the shell owns it from here on. `argv` is the whole
    // command line, program path first. `host` opens the application state
    // and outlives the call.
    int (*run)(int guard_fd, const char* guard_dir, int argc, const char* const* argv,
               const pelunox::main::DesktopHost* host);
};

// The module's one exported function.
using PelunoxDesktopShellEntry = const PelunoxDesktopShell* (*)();
}

namespace pelunox::desktop {

// Raised whenever the table or the meaning of a member changes.
inline constexpr std::uint32_t kDesktopShellAbi = 2;
inline constexpr const char* kDesktopShellEntryName = "pelunox_desktop_shell";
inline constexpr const char* kDesktopShellFile = "libpelunox-desktop.so";

}  // namespace pelunox::desktop
