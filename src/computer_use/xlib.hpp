#pragma once
// The X11 functions desktop input, screen capture and the stop chord use,
// bound at first use from the system's libX11, libXtst and libXext (the
// manager maps them only once a computer operation runs), and one
// connection to the display named by $DISPLAY with X errors turned into
// texts.
//
//   auto x = TRY(computer_use::XConnection::open());
//   x.lib().XTestFakeMotionEvent(x.display(), -1, 10, 20, 0);
//   TRY(x.sync());                     // the first X error as a text

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <string>

#include "core/error.hpp"

namespace pelunox::computer_use {

struct Xlib {
    // libX11
    Status (*XInitThreads)();
    Display* (*XOpenDisplay)(const char*);
    int (*XCloseDisplay)(Display*);
    Window (*XDefaultRootWindow)(Display*);
    int (*XDefaultScreen)(Display*);
    int (*XDisplayWidth)(Display*, int);
    int (*XDisplayHeight)(Display*, int);
    Bool (*XQueryPointer)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
    int (*XFlush)(Display*);
    int (*XSync)(Display*, Bool);
    int (*XDisplayKeycodes)(Display*, int*, int*);
    KeySym* (*XGetKeyboardMapping)(Display*, KeyCode, int, int*);
    int (*XChangeKeyboardMapping)(Display*, int, int, KeySym*, int);
    KeyCode (*XKeysymToKeycode)(Display*, KeySym);
    int (*XFree)(void*);
    XErrorHandler (*XSetErrorHandler)(XErrorHandler);
    int (*XGetErrorText)(Display*, int, char*, int);
    XImage* (*XGetImage)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
    Status (*XGetWindowAttributes)(Display*, Window, XWindowAttributes*);
    int (*XGrabKey)(Display*, int, unsigned int, Window, Bool, int, int);
    int (*XUngrabKey)(Display*, int, unsigned int, Window);
    int (*XPending)(Display*);
    int (*XNextEvent)(Display*, XEvent*);
    int (*XConnectionNumber)(Display*);
    int (*XSelectInput)(Display*, Window, long);
    // A display whose server went away must not end the process.
    void (*XSetIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*);
    XIOErrorHandler (*XSetIOErrorHandler)(XIOErrorHandler);
    // libXtst
    Bool (*XTestQueryExtension)(Display*, int*, int*, int*, int*);
    int (*XTestFakeMotionEvent)(Display*, int, int, int, unsigned long);
    int (*XTestFakeButtonEvent)(Display*, unsigned int, Bool, unsigned long);
    int (*XTestFakeKeyEvent)(Display*, unsigned int, Bool, unsigned long);
    // libXext (shared-memory images); null when the library is missing
    Bool (*XShmQueryExtension)(Display*);
    XImage* (*XShmCreateImage)(Display*, Visual*, unsigned int, int, char*, XShmSegmentInfo*, unsigned int,
                               unsigned int);
    Bool (*XShmAttach)(Display*, XShmSegmentInfo*);
    Bool (*XShmDetach)(Display*, XShmSegmentInfo*);
    Bool (*XShmGetImage)(Display*, Drawable, XImage*, int, int, unsigned long);
};

// The bound table, or why it could not be bound (a missing library is named
// with its Debian package).
Result<const Xlib*> xlib();

class XConnection {
public:
    // A new connection to $DISPLAY; "no display (DISPLAY is not set)" or
    // "cannot open display :N" when there is none.
    static Result<XConnection> open();

    XConnection(XConnection&& o) noexcept;
    XConnection& operator=(XConnection&&) = delete;
    XConnection(const XConnection&) = delete;
    ~XConnection();

    const Xlib& lib() const { return *lib_; }
    Display* display() const { return display_; }
    Window root() const;
    // Waits until the server has handled every request; the text of the
    // first X error since the last sync, if any.
    Result<void> sync();

private:
    XConnection(const Xlib* lib, Display* display) : lib_(lib), display_(display) {}
    const Xlib* lib_ = nullptr;
    Display* display_ = nullptr;
};

}  // namespace pelunox::computer_use
