#include "computer_use/xlib.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "loadable/once.hpp"

namespace pelunox::computer_use {

namespace {

constexpr loadable::Provider kXProviders[] = {
    {"libX11.so.6", "libx11-6"}, {"libXtst.so.6", "libxtst6"}, {"libXext.so.6", "libxext6"}};

// The first X error of each thread since its last sync. Errors arrive on the
// thread that talks to its connection, so each thread keeps its own.
thread_local std::string t_x_error;

int record_x_error(Display* display, XErrorEvent* event)
{
    if (t_x_error.empty()) {
        char text[256] = {};
        if (auto lib = xlib(); lib && *lib)
            (*lib)->XGetErrorText(display, event->error_code, text, sizeof text);
        t_x_error = fmt::format("X error {} ({}) on request {}", static_cast<int>(event->error_code), text,
                                static_cast<int>(event->request_code));
    }
    return 0;
}

Result<void> bind_all(Xlib& x)
{
    TRY(loadable::bind_library("the X11 client library", "libX11.so.6", kXProviders, [&](loadable::Binder& b) {
        b(x.XInitThreads, "XInitThreads");
        b(x.XOpenDisplay, "XOpenDisplay");
        b(x.XCloseDisplay, "XCloseDisplay");
        b(x.XDefaultRootWindow, "XDefaultRootWindow");
        b(x.XDefaultScreen, "XDefaultScreen");
        b(x.XDisplayWidth, "XDisplayWidth");
        b(x.XDisplayHeight, "XDisplayHeight");
        b(x.XQueryPointer, "XQueryPointer");
        b(x.XFlush, "XFlush");
        b(x.XSync, "XSync");
        b(x.XDisplayKeycodes, "XDisplayKeycodes");
        b(x.XGetKeyboardMapping, "XGetKeyboardMapping");
        b(x.XChangeKeyboardMapping, "XChangeKeyboardMapping");
        b(x.XKeysymToKeycode, "XKeysymToKeycode");
        b(x.XFree, "XFree");
        b(x.XSetErrorHandler, "XSetErrorHandler");
        b(x.XGetErrorText, "XGetErrorText");
        b(x.XGetImage, "XGetImage");
        b(x.XGetWindowAttributes, "XGetWindowAttributes");
        b(x.XGrabKey, "XGrabKey");
        b(x.XUngrabKey, "XUngrabKey");
        b(x.XPending, "XPending");
        b(x.XNextEvent, "XNextEvent");
        b(x.XConnectionNumber, "XConnectionNumber");
        b(x.XSelectInput, "XSelectInput");
        b(x.XSetIOErrorExitHandler, "XSetIOErrorExitHandler");
        b(x.XSetIOErrorHandler, "XSetIOErrorHandler");
    }));

    TRY(loadable::bind_library("the X11 test extension", "libXtst.so.6", kXProviders, [&](loadable::Binder& t) {
        t(x.XTestQueryExtension, "XTestQueryExtension");
        t(x.XTestFakeMotionEvent, "XTestFakeMotionEvent");
        t(x.XTestFakeButtonEvent, "XTestFakeButtonEvent");
        t(x.XTestFakeKeyEvent, "XTestFakeKeyEvent");
    }));

    // Shared-memory capture is a speed-up only: without libXext, or with one
    // that lacks an entry point, the capture reads the screen through the
    // connection.
    auto shm =
        loadable::bind_library("the X11 extension library", "libXext.so.6", kXProviders, [&](loadable::Binder& e) {
            e(x.XShmQueryExtension, "XShmQueryExtension");
            e(x.XShmCreateImage, "XShmCreateImage");
            e(x.XShmAttach, "XShmAttach");
            e(x.XShmDetach, "XShmDetach");
            e(x.XShmGetImage, "XShmGetImage");
        });
    if (!shm)
        x.XShmQueryExtension = nullptr;
    x.XInitThreads();
    x.XSetErrorHandler(record_x_error);
    // Quiet, and without ending the process (the exit handler of each
    // connection decides that).
    x.XSetIOErrorHandler([](Display*) { return 0; });
    return ok();
}

}  // namespace

Result<const Xlib*> xlib() { return loadable::once<Xlib>(bind_all); }

Result<XConnection> XConnection::open()
{
    const Xlib* lib = TRY(xlib());
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("no display (DISPLAY is not set)");
    Display* display = lib->XOpenDisplay(name);
    if (!display)
        return fail(fmt::format("cannot open display {}", name));
    // Xlib's default ends the process when the server goes away; here the
    // connection only fails from then on.
    lib->XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
    t_x_error.clear();
    return XConnection(lib, display);
}

XConnection::XConnection(XConnection&& o) noexcept : lib_(o.lib_), display_(std::exchange(o.display_, nullptr)) {}

XConnection::~XConnection()
{
    if (display_)
        lib_->XCloseDisplay(display_);
}

Window XConnection::root() const
{
    return lib_->XDefaultRootWindow(display_);
}

Result<void> XConnection::sync()
{
    if (!display_)
        return fail("no display connection");
    lib_->XSync(display_, False);
    if (t_x_error.empty())
        return {};
    std::string error = std::exchange(t_x_error, {});
    return fail(error);
}

}  // namespace pelunox::computer_use
