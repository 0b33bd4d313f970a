#pragma once
// The desktop webview framework as the browsing engine sees it: labelled
// windows and child webviews, built, reparented, shown, hidden, placed and
// evaluated in. On Linux it is GTK 3 with WebKitGTK (the webview_gtk module,
// loaded with the desktop shell or the embedded UI runtime); this header
// carries no toolkit type, so the engine's own logic is plain C++.
//
// Thread rule: the members of Webview (apart from uri, load_commits,
// load_starts, closed, refusals, last_refusal and label), Window and the
// finders and builders of AppHandle touch the toolkit and run on the UI
// thread only. From any other
// thread reach them through run_on_ui (blocking, for the synchronous view
// commands) or on_ui (awaitable, for engine operations); both run the work
// inline when the caller already is the UI thread, so the UI thread never
// waits on itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "models/surface.hpp"

namespace pelunox::browser_agent::adapter {

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> close() = 0;
    virtual bool visible() = 0;
};

// Where a script runs: the bridge's own script world (the page's scripts
// cannot see or change what runs there) or the page's world (its globals).
enum class World { bridge, page };

// The value a script evaluation reports: the JSON text of the (awaited)
// value, or the framework's error text.
using EvalCallback = std::function<void(Result<std::string>)>;

class Webview {
public:
    virtual ~Webview() = default;
    virtual std::string label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    // On: the view follows the size of its window.
    virtual Result<void> set_auto_resize(bool on) = 0;
    // Logical pixels of the host window's client area.
    virtual Result<void> set_position(double x, double y) = 0;
    virtual Result<void> set_size(double width, double height) = 0;
    // Evaluates without waiting for a value.
    virtual Result<void> eval(const std::string& script, World world) = 0;
    // Evaluates the body of a function ("return ...;") and reports the JSON
    // text of its value, a promise awaited first ("null" for undefined); the
    // callback runs on the UI thread at most once, and is dropped uncalled
    // when the view goes first.
    virtual Result<void> eval_with_callback(const std::string& body, World world, EvalCallback done) = 0;
    // Moves the view into another window.
    virtual Result<void> reparent(Window& window) = 0;
    // Destroys the view.
    virtual Result<void> close() = 0;
    virtual bool visible() = 0;
    // The address the view shows now, as the view itself reports it. Any
    // thread; never waits.
    virtual std::string uri() = 0;
    // How many loads have committed (the new document replaced the old
    // one). Any thread; never waits.
    virtual std::uint64_t load_commits() = 0;
    // How many loads have started (a navigation was sent on its way). Any
    // thread; never waits.
    virtual std::uint64_t load_starts() = 0;
    // Whether the view was built with the persistent profile.
    virtual bool persistent_profile() const = 0;
    // Whether the view has been destroyed (by whoever closed it). Any
    // thread; never waits.
    virtual bool closed() = 0;
    // How many navigations the view's navigation check has stopped, and
    // the sentence of the last one ("Refused to open <url>: <why>."). Any
    // thread; never waits.
    virtual std::uint64_t refusals() = 0;
    virtual std::string last_refusal() = 0;
};

// Why a view may not go to `uri`, or none when it may. Called before every
// navigation of every frame is sent (the first request, each redirect hop,
// what the page itself starts); off the UI thread, since it may wait for a
// name look-up. A refused navigation is dropped: the page stays as it was.
using NavigationCheck = std::function<std::optional<std::string>(const std::string& uri)>;

struct WindowOptions {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    // A close from the title bar hides the window instead of destroying it
    // (and what it holds).
    bool hide_on_close = false;
};

struct WebviewOptions {
    std::string label;
    std::string url;
    // Run at document start of every page, before the page's own scripts.
    std::vector<std::string> init_scripts;
    // The profile folder; none: an ephemeral profile that keeps nothing on
    // disk.
    std::optional<std::filesystem::path> data_dir;
    // None: every navigation goes ahead.
    NavigationCheck navigation_check;
    // Every load of the view's pages toward one of these ports, on any host
    // (documents, frames, scripts, images, fetches, sockets), is refused by
    // the engine itself: this manager's own API.
    std::vector<std::uint16_t> closed_ports;
};

enum class Placement { docked, window };

struct DockBounds {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
};

// Where the engine's view of one UI is and whether it is shown: the
// requested display mode, the actual placement and the last valid
// side-panel rectangle, each behind its own lock held for one read or write
// only. Any thread.
class EngineViewState {
public:
    models::BrowserDisplay mode() const { return mode_.get(); }
    void set_mode(models::BrowserDisplay mode) { mode_.set(mode); }
    Placement placement() const { return placement_.get(); }
    void set_placement(Placement placement) { placement_.set(placement); }
    DockBounds bounds() const { return bounds_.get(); }
    void set_bounds(DockBounds bounds) { bounds_.set(bounds); }
    // Back to the start values: hidden, docked, the unit rectangle.
    void reset()
    {
        set_mode(models::BrowserDisplay::hidden);
        set_placement(Placement::docked);
        set_bounds({});
    }

private:
    Locked<models::BrowserDisplay> mode_{models::BrowserDisplay::hidden};
    Locked<Placement> placement_{Placement::docked};
    Locked<DockBounds> bounds_;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Where this UI's engine view is and whether it is shown; it lives as
    // long as the UI does. Any thread.
    EngineViewState& engine_view_state() { return engine_view_state_; }

    virtual bool on_ui_thread() = 0;
    // Queues the work on the UI loop; false when the loop no longer runs.
    virtual bool post(std::function<void()> work) = 0;

    // UI thread only.
    virtual std::shared_ptr<Window> find_window(const std::string& label) = 0;
    virtual std::shared_ptr<Webview> find_webview(const std::string& label) = 0;
    virtual Result<std::shared_ptr<Window>> build_window(const WindowOptions& options) = 0;
    // Builds the view and adds it to the window at a logical rectangle.
    virtual Result<std::shared_ptr<Webview>> build_child_webview(const WebviewOptions& options, Window& host, double x,
                                                                 double y, double width, double height) = 0;
    // Drops the label of a closed view.
    virtual void forget_webview(const std::string& label) = 0;
    // Clears what the persistent profile on `folder` keeps (cookies, storage,
    // cache), in memory as well as on disk; `done` runs on the UI thread
    // once it is cleared, at once when the process has no such profile.
    virtual void clear_profile(const std::filesystem::path& folder, std::function<void()> done) = 0;
    // Sends a window event with a JSON payload to the application's UI
    // windows.
    virtual void emit_event(const std::string& name, const std::string& payload_json) = 0;

private:
    EngineViewState engine_view_state_;
};

// Runs `work` on the UI thread and waits for it (inline on the UI thread).
// Fails with `what` + " (the UI loop did not answer)" when the loop did not
// run it within the limit.
Result<void> run_on_ui(AppHandle& app, std::function<void()> work,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace pelunox::browser_agent::adapter
