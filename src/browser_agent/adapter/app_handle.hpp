#pragma once
// The process-wide handle of the desktop webview framework (set once: by the
// desktop shell in the desktop role, by the embedded UI runtime in the
// manager role) and the embedded runtime that a manager starts, on the first
// browser call of a turn, so that its turns can browse.

#include <functional>
#include <memory>
#include <string>

#include "browser_agent/adapter/webview_host.hpp"

namespace pelunox::browser_agent::adapter {

// Stores the handle when none is stored yet; a later handle is dropped.
void set_app_handle(std::shared_ptr<AppHandle> handle);
// The stored handle, or null before one was stored.
std::shared_ptr<AppHandle> app_handle();

// Starts the thread "pelunox-ui-runtime" that runs the UI loop for the rest
// of the process and stores its handle once the loop runs; returns at once.
// A second call does nothing. Without a display (or without the runtime
// library) it writes the "embedded UI runtime unavailable" line on standard
// error and the process carries on without a browser engine.
void spawn_embedded_ui_runtime();

// The manager role: the embedded UI runtime may be started by the first
// caller of open_app_handle() rather than at start, so that a manager that
// never browses never maps the toolkit.
void allow_ui_runtime_on_first_use();

// The stored handle; when there is none and the runtime may start on first
// use, starts it (once) and waits until its loop runs or it has reported why
// it cannot. Null when there is no runtime. Blocks its thread while the
// toolkit starts: call it from the blocking pool.
std::shared_ptr<AppHandle> open_app_handle();

// Why the runtime gave up in this process (the system library it is missing
// and the package that holds it, say); empty while it has not.
std::string ui_runtime_failure();

// Work to do when the UI runtime loses its display (the X server went away):
// the process ends right after, without its orderly shutdown, so the work
// must be quick and must not wait on the UI loop.
void on_display_lost(std::function<void()> hook);
// Runs the hooks, once; called by the UI runtime from its display's fatal
// error handler.
void display_lost();

// The desktop role, on its UI thread: opens the same library and stores the
// handle of the running loop, with `main_window` (the GtkWindow* of "main")
// as the engine's host window.
Result<void> attach_desktop_window(void* main_window);

}  // namespace pelunox::browser_agent::adapter
