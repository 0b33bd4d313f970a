// The entry point of the UI runtime library: the table the executable calls
// through (browser_agent/adapter/ui_runtime_abi.hpp).

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/ui_runtime_abi.hpp"
#include "webview_gtk/gtk_host.hpp"

namespace pelunox::webview_gtk {

namespace {

namespace adapter = browser_agent::adapter;

// The manager's runtime thread: GTK, the handle, then the loop for good.
// Closing the last window does not end the loop (nothing quits it).
const char* run()
{
    // The caller reads the returned text after this returns; the loop runs once.
    static std::string why;
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        why = std::string("cannot open display: ") + (display && *display ? display : "(DISPLAY is not set)");
        return why.c_str();
    }
    // The toolkit ends the process at once when its X server goes away (a
    // logout): the process's hooks run first, then it ends the same way.
    XSetIOErrorHandler(+[](Display*) -> int {
        adapter::display_lost();
        _exit(1);
    });
    adapter::set_app_handle(make_host());
    gtk_main();
    return "the UI loop ended";
}

// The desktop role: its GTK loop runs already; the window "main" hosts the
// engine.
const char* attach(void* main_window)
{
    auto host = make_host();
    adopt_window(*host, "main", main_window);
    adapter::set_app_handle(host);
    return nullptr;
}

}  // namespace

}  // namespace pelunox::webview_gtk

extern "C" const PelunoxUiRuntime* pelunox_ui_runtime()
{
    using namespace pelunox;
    static const PelunoxUiRuntime table{browser_agent::adapter::kUiRuntimeAbi, &webview_gtk::run, &webview_gtk::attach};
    return &table;
}
