#pragma once
// The desktop application handle on GTK: owns the labelled top-level windows
// of this process and delivers every window request to the GTK main loop.
// Toolkit headers stay in the .cpp; callers pass GtkWidget pointers as void*.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_windows/app_windows.hpp"

namespace pelunox::desktop {

// Runs the function on the GTK main loop and waits for it (at once when the
// caller is the main loop's thread). False when the loop did not run it
// within the time limit (it has stopped, for example).
bool run_on_main(std::function<void()> fn, int timeout_ms = 5000);
// Queues the function on the GTK main loop and returns at once.
void post_to_main(std::function<void()> fn);

class GtkApp : public app_windows::AppHandle, public std::enable_shared_from_this<GtkApp> {
public:
    // Adds an existing top-level window (a GtkWindow*) under its label; the
    // entry goes away with the window.
    void adopt(const std::string& label, void* gtk_window);
    // The GtkWindow* of a live labelled window, or null. Main thread only.
    void* find(const std::string& label);

    Result<std::shared_ptr<app_windows::Window>> create_window(const app_windows::WindowOptions& options) override;
    void show_main_window() override;
    // Hides every window of the application.
    void hide_all();

    // A labelled window (see the .cpp).
    struct Entry;

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Entry>> labelled_;
};

}  // namespace pelunox::desktop
