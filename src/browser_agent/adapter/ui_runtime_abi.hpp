#pragma once
// The table the embedded UI runtime library (libpelunox-ui-runtime.so,
// GTK and WebKitGTK) hands to the executable. The manager role opens it on
// the runtime thread; nothing else of the process maps the toolkit.

#include <cstdint>

extern "C" {

struct PelunoxUiRuntime {
    // kUiRuntimeAbi of the build that made the library.
    std::uint32_t abi;
    // Initialises the toolkit on the calling thread, stores the application
    // handle (adapter::set_app_handle) and runs the UI loop. Returns only when
    // the toolkit cannot start, with the reason (text owned by the library).
    const char* (*run)();
    // The desktop role: stores the handle of the running GTK loop of the
    // calling thread, with its window "main" (a GtkWindow*) as the engine's
    // host. Null on success, else the reason.
    const char* (*attach)(void* main_window);
};

using PelunoxUiRuntimeEntry = const PelunoxUiRuntime* (*)();
}

namespace pelunox::browser_agent::adapter {

inline constexpr std::uint32_t kUiRuntimeAbi = 2;
inline constexpr const char* kUiRuntimeEntryName = "pelunox_ui_runtime";
inline constexpr const char* kUiRuntimeFile = "libpelunox-ui-runtime.so";

}  // namespace pelunox::browser_agent::adapter
