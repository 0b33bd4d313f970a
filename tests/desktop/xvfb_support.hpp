#pragma once
// A private Xvfb, children with collected output and window pictures: shared
// by the desktop window tests and the desktop start-up benchmark.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/x_display.hpp"

namespace pelunox::desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path dir(std::string(rest.substr(0, colon)));
        if (::access((dir / name).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 100ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

// A child whose output is collected by two reader threads.
class Child {
public:
    Child(const std::string& program, std::vector<std::string> args,
          const std::vector<std::pair<std::string, std::string>>& env)
    {
        platform::SpawnOptions o;
        o.program = program;
        o.args = std::move(args);
        o.env_set = env;
        o.env_remove = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "PELUNOX_USE_DAEMON", "PELUNOX_NO_DAEMON",
                        "PELUNOX_DIST", "PELUNOX_SERVER_PASSWORD", "BROWSER"};
        auto spawned = platform::Process::spawn(o);
        if (!spawned)
            throw std::runtime_error(spawned.error().message());
        proc_.emplace(std::move(*spawned));
        for (int fd : {proc_->stdout_fd(), proc_->stderr_fd()})
            readers_.emplace_back([this, fd] {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                    std::lock_guard lock(mu_);
                    out_.append(buf, static_cast<size_t>(n));
                }
                {
                    std::lock_guard lock(mu_);
                    --open_streams_;
                }
                drained_.notify_all();
            });
    }
    ~Child()
    {
        if (proc_ && !proc_->reaped())
            proc_->kill_tree();
        for (auto& t : readers_)
            t.join();
    }
    std::string output()
    {
        std::lock_guard lock(mu_);
        return out_;
    }
    size_t count(std::string_view needle)
    {
        auto text = output();
        size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    pid_t pid() const { return proc_->pid(); }
    // The exit status once the child has ended within `limit`. The child's
    // last output may still sit in the pipes when it has ended (a block
    // buffered stdout is written at exit), so an ended child's output is
    // read to the end of both pipes first: output() then holds all of it.
    // A grandchild that keeps a pipe open holds that end back for at most
    // kDrainWait.
    std::optional<platform::ExitStatus> wait(std::chrono::milliseconds limit)
    {
        auto s = proc_->wait_exit(limit);
        if (!s || !*s)
            return std::nullopt;
        std::unique_lock lock(mu_);
        drained_.wait_for(lock, kDrainWait, [&] { return open_streams_ == 0; });
        return *s;
    }

private:
    static constexpr std::chrono::milliseconds kDrainWait{10000};

    std::optional<platform::Process> proc_;
    std::vector<std::thread> readers_;
    std::mutex mu_;
    std::condition_variable drained_;
    int open_streams_ = 2;  // the pipes not yet read to their end
    std::string out_;
};

// A private session bus, ended with the test. A GTK program that finds no
// bus address starts one of its own for the display (and the accessibility
// bus with it), and those outlive the program and the test.
class SessionBus {
public:
    SessionBus()
    {
        if (!on_path("dbus-daemon"))
            return;
        daemon_.emplace("dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                        std::vector<std::pair<std::string, std::string>>{});
        eventually(
            [&] {
                auto out = daemon_->output();
                auto end = out.find('\n');
                if (end == std::string::npos)
                    return false;
                address_ = out.substr(0, end);
                return true;
            },
            10s, 20ms);
    }
    // Empty when dbus-daemon is not installed or did not start.
    const std::string& address() const { return address_; }

private:
    std::optional<Child> daemon_;
    std::string address_;
};

class XServer {
public:
    // `screen` is Xvfb's "-screen 0" geometry.
    explicit XServer(const std::string& screen = "1600x1000x24")
    {
        for (int n = test::x_display_first_number(70, 50); n < 200 && !display_; ++n) {
            if (test::x_display_in_use(n))
                continue;
            name_ = fmt::format(":{}", n);
            server_.emplace("Xvfb", std::vector<std::string>{name_, "-screen", "0", screen, "-nolisten", "tcp"},
                            std::vector<std::pair<std::string, std::string>>{});
            // Two test processes can pick the same free number at once; the
            // display is ours only when the lock file names our server (the
            // other server gives up), else a test would run on a server that
            // ends with the other process.
            bool lost = false;
            eventually(
                [&] {
                    if (server_->wait(0ms)) {
                        lost = true;
                        return true;
                    }
                    return test::x_lock_pid(n) == server_->pid() && (display_ = XOpenDisplay(name_.c_str())) != nullptr;
                },
                5s);
            if (lost && display_) {
                XCloseDisplay(display_);
                display_ = nullptr;
            }
            if (!display_)
                server_.reset();
        }
    }
    ~XServer()
    {
        if (display_)
            XCloseDisplay(display_);
        if (server_)
            ::kill(server_->pid(), SIGTERM);
    }
    Display* display() const { return display_; }

    const std::string& name() const { return name_; }

    // The top-level window titled "PeluNox", if any.
    std::optional<Window> find_main() { return find_titled("PeluNox"); }
    // The top-level window with this title, if any.
    std::optional<Window> find_titled(const std::string& wanted)
    {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_ret, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(display_, children[i], &title) && title) {
                if (std::string(title) == wanted)
                    found = children[i];
                XFree(title);
            }
        }
        if (children)
            XFree(children);
        return found;
    }
    bool viewable(Window w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }
    void request_close(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }
    // The window's pixels as packed RGB.
    std::optional<std::tuple<int, int, std::vector<unsigned char>>> capture(Window w)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable)
            return std::nullopt;
        XImage* img = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img)
            return std::nullopt;
        std::vector<unsigned char> rgb(static_cast<size_t>(a.width) * a.height * 3);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                auto* o = &rgb[(static_cast<size_t>(y) * a.width + x) * 3];
                o[0] = (p >> 16) & 0xff;
                o[1] = (p >> 8) & 0xff;
                o[2] = p & 0xff;
            }
        XDestroyImage(img);
        return std::make_tuple(a.width, a.height, std::move(rgb));
    }

private:
    std::optional<Child> server_;
    Display* display_ = nullptr;
    std::string name_;
};

// Share of the pixels that differ from the most common colour.
inline double painted_share(const std::vector<unsigned char>& rgb)
{
    std::map<unsigned, size_t> counts;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        ++counts[(rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]];
    size_t top = 0;
    for (auto& [c, n] : counts)
        top = std::max(top, n);
    size_t total = rgb.size() / 3;
    return total ? double(total - top) / double(total) : 0.0;
}

inline void write_png(const fs::path& file, int w, int h, std::vector<unsigned char>& rgb)
{
    fs::create_directories(file.parent_path());
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, nullptr, nullptr);
    gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
}

}  // namespace pelunox::desktop_test
