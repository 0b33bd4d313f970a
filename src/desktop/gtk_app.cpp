/*
 * Lets threads other than the GTK one create and control windows by sending the work to the main
 * loop. post_to_main queues a job and returns; run_on_main also waits for it. Each window has an
 * Entry shared by the label map, its destroy handler and the GtkWindowRef objects given out, so a
 * reference stays valid after its window is gone and then does nothing. mu_ guards the map, while
 * the widget pointers rely on the main thread.
 */
#include "desktop/gtk_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "core/wait_posted.hpp"

namespace pelunox::desktop {

namespace {

// Static initialisation runs on the process's main thread, the one that
// runs the GTK main loop.
const std::thread::id g_main_thread = std::this_thread::get_id();

gboolean run_posted(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    // Makes the source run once; GLib then calls drop_posted, which frees the job.
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn)
{
    // GLib allows this from any thread. The job is queued even on the main thread, so it runs only
    // after the current handler has returned to the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
}

bool run_on_main(std::function<void()> fn, int timeout_ms)
{
    // Waiting here on the main thread would block the very loop that has to run the job.
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return true;
    }
    auto post = [](std::function<void()> job) {
        post_to_main(std::move(job));
        return true;
    };
    return wait_posted(post, std::move(fn), std::chrono::milliseconds(timeout_ms)) == PostedRun::done;
}

// A labelled window; `widget` is touched on the main thread only and goes
// null when the window is destroyed.
struct GtkApp::Entry {
    GtkWidget* widget = nullptr;
};

namespace {

void on_destroyed(GtkWidget*, gpointer data)
{
    (*static_cast<std::shared_ptr<GtkApp::Entry>*>(data))->widget = nullptr;
}

// Frees the signal's own share of the entry once GLib is done with the handler.
void drop_entry(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GtkApp::Entry>*>(data); }

class GtkWindowRef : public app_windows::Window {
public:
    explicit GtkWindowRef(std::shared_ptr<GtkApp::Entry> entry) : entry_(std::move(entry)) {}

    bool is_alive() override
    {
        bool alive = false;
        auto entry = entry_;
        if (!run_on_main([&] {
                if (entry->widget)
                    (void)gtk_widget_get_visible(entry->widget);
                // A hidden window is still alive; only a destroyed one has no widget.
                alive = entry->widget != nullptr;
            }))
            return false;
        return alive;
    }
    void show() override
    {
        post_to_main([entry = entry_] {
            if (entry->widget)
                gtk_widget_show(entry->widget);
        });
    }
    void hide() override
    {
        post_to_main([entry = entry_] {
            if (entry->widget)
                gtk_widget_hide(entry->widget);
        });
    }
    void destroy() override
    {
        post_to_main([entry = entry_] {
            if (entry->widget)
                gtk_widget_destroy(entry->widget);
        });
    }

private:
    std::shared_ptr<GtkApp::Entry> entry_;
};

}  // namespace

void GtkApp::adopt(const std::string& label, void* gtk_window)
{
    auto entry = std::make_shared<Entry>();
    entry->widget = GTK_WIDGET(gtk_window);
    // The handler gets a shared pointer of its own on the heap, so the entry outlives its place in
    // the map if the label is given to another window.
    g_signal_connect_data(entry->widget, "destroy", G_CALLBACK(on_destroyed), new std::shared_ptr<Entry>(entry),
                          drop_entry, GConnectFlags(0));
    std::lock_guard lock(mu_);
    labelled_[label] = std::move(entry);
}

void* GtkApp::find(const std::string& label)
{
    std::lock_guard lock(mu_);
    auto it = labelled_.find(label);
    if (it == labelled_.end())
        return nullptr;
    // Null for a destroyed window as for an unknown label, which lets create_window use the label
    // again.
    return it->second->widget;
}

Result<std::shared_ptr<app_windows::Window>> GtkApp::create_window(const app_windows::WindowOptions& options)
{
    std::shared_ptr<app_windows::Window> made;
    std::string error;
    auto self = shared_from_this();
    bool ran = run_on_main([&] {
        if (self->find(options.label)) {
            error = "a window with the label `" + options.label + "` already exists";
            return;
        }
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
        gtk_widget_show_all(window);
        self->adopt(options.label, window);
        // Locked only now, because find and adopt take mu_ themselves.
        std::lock_guard lock(self->mu_);
        made = std::make_shared<GtkWindowRef>(self->labelled_.at(options.label));
    });
    if (!ran)
        return fail("the window loop is not running");
    if (!made)
        return fail(error);
    return made;
}

void GtkApp::show_main_window()
{
    auto self = shared_from_this();
    post_to_main([self] {
        // Looked up inside the job, on the main thread, so the window cannot be destroyed between
        // the lookup and its use. The three calls cover a window that is hidden, minimised or
        // behind others.
        if (auto* w = static_cast<GtkWidget*>(self->find("main"))) {
            gtk_widget_show(w);
            gtk_window_deiconify(GTK_WINDOW(w));
            gtk_window_present(GTK_WINDOW(w));
        }
    });
}

void GtkApp::hide_all()
{
    auto self = shared_from_this();
    run_on_main([self] {
        std::lock_guard lock(self->mu_);
        // Entries of destroyed windows stay in the map, hence the test for null.
        for (auto& [label, entry] : self->labelled_)
            if (entry->widget)
                gtk_widget_hide(entry->widget);
    });
}

}  // namespace pelunox::desktop
