#pragma once
// The registry of standalone app-tab windows ("undocked" side-panel tabs).
// It lives in app::AppState in every role, but only the desktop role registers an
// application handle (the window toolkit side, see desktop/gtk_app.hpp); without one
// every open fails with the desktop-only message.
//
// The registry knows windows only through the small interfaces below, so it
// carries no toolkit dependency and any thread may call it: the handle
// delivers the requests to the window loop itself.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::app_windows {

// One toolkit window.
class Window {
public:
    virtual ~Window() = default;
    // Asks the window whether it is visible. Any answer means alive; a
    // window that was closed or destroyed cannot answer and is dead.
    virtual bool is_alive() = 0;
    // Shows the window (no un-minimise, no focus). Errors are ignored.
    virtual void show() = 0;
    // Hides the window. Errors are ignored.
    virtual void hide() = 0;
    // Destroys the window without a close request. Errors are ignored.
    virtual void destroy() = 0;
};

struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    int width = 940;
    int height = 720;
    int min_width = 480;
    int min_height = 360;
};

// The desktop application as the registry sees it.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Builds a new top-level window showing the external URL; the error is
    // the toolkit's message.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
    // Shows, un-minimises and focuses the window "main" when it exists.
    virtual void show_main_window() = 0;
};

// "http://127.0.0.1:8090": the desktop role's manager serves the standalone
// views.
inline std::string frontend_base() { return "http://127.0.0.1:8090"; }

// Tab ids become part of a URL path and of a window label: only
// [A-Za-z0-9_-]+ is accepted.
inline bool valid_tab_id(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id) {
        bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!okc)
            return false;
    }
    return true;
}

inline void show_main_window(AppHandle& app) { app.show_main_window(); }

class AppWindows {
public:
    static constexpr std::string_view kDesktopOnly =
        "Standalone windows are only available in the desktop app (start pelunox normally, not in web mode).";

    // Stores the handle, replacing (and releasing) an earlier one.
    void register_app(std::shared_ptr<AppHandle> app)
    {
        std::lock_guard lock(mu_);
        app_ = std::move(app);
    }

    bool is_available()
    {
        std::lock_guard lock(mu_);
        return app_ != nullptr;
    }

    std::shared_ptr<AppHandle> app()
    {
        std::lock_guard lock(mu_);
        return app_;
    }

    // Shows the tab's live window, or opens a new one. The lock is never held
    // while a window is being built.
    Result<void> open_window(const std::string& id, const std::string& title)
    {
        {
            std::lock_guard lock(mu_);
            if (auto it = windows_.find(id); it != windows_.end()) {
                if (it->second->is_alive()) {
                    it->second->show();
                    return ok();
                }
                windows_.erase(it);
            }
        }
        std::shared_ptr<AppHandle> app;
        {
            std::lock_guard lock(mu_);
            if (!app_)
                return fail(std::string(kDesktopOnly));
            app = app_;
        }
        if (!valid_tab_id(id))
            return fail("Failed to parse standalone window URL: invalid tab id \"" + id +
                        "\" (letters, digits, '_' and '-' only)");
        WindowOptions options;
        options.label = "apptab-" + id;
        options.url = frontend_base() + "/window/" + id;
        options.title = title;
        auto window = app->create_window(options);
        if (!window)
            return fail("Failed to open the " + title + " window: " + window.error().message());
        std::lock_guard lock(mu_);
        windows_[id] = std::move(*window);
        return ok();
    }

    // Destroys the tab's window; an id without one does nothing.
    void close_window(const std::string& id)
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(id);
        if (it == windows_.end())
            return;
        auto window = std::move(it->second);
        windows_.erase(it);
        window->destroy();
    }

    bool has_window(const std::string& id)
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(id);
        if (it == windows_.end())
            return false;
        if (it->second->is_alive())
            return true;
        windows_.erase(it);
        return false;
    }

    // Ids with a live window, dead entries dropped first.
    std::vector<std::string> undocked_ids()
    {
        std::lock_guard lock(mu_);
        std::vector<std::string> ids;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (it->second->is_alive()) {
                ids.push_back(it->first);
                ++it;
            } else {
                it = windows_.erase(it);
            }
        }
        return ids;
    }

    static bool is_alive(Window& window) { return window.is_alive(); }

    // Every registered window (the desktop hides them all on a refused exit).
    std::vector<std::shared_ptr<Window>> windows()
    {
        std::lock_guard lock(mu_);
        std::vector<std::shared_ptr<Window>> out;
        for (auto& [id, w] : windows_)
            out.push_back(w);
        return out;
    }

private:
    std::mutex mu_;
    std::shared_ptr<AppHandle> app_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
};

}  // namespace pelunox::app_windows
