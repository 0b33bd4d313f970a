#pragma once
// The desktop webview framework on GTK 3 and WebKitGTK: labelled windows and
// child webviews laid over them, for the browsing engine. One host per
// process, made on the thread that runs the GTK loop (the desktop role's
// main thread, or the embedded UI runtime's thread); that thread is its UI
// thread. Toolkit headers stay in the .cpp.

#include <memory>
#include <string>

#include "browser_agent/adapter/webview_host.hpp"

namespace pelunox::webview_gtk {

// Makes the host; call it on the GTK loop's thread after GTK is initialised.
std::shared_ptr<browser_agent::adapter::AppHandle> make_host();

// Registers an existing top-level window (a GtkWindow*) under a label, as
// the desktop role does with its window "main". UI thread only.
void adopt_window(browser_agent::adapter::AppHandle& host, const std::string& label, void* gtk_window);

}  // namespace pelunox::webview_gtk
