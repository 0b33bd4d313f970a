/*
 * Implements the browser adapter's host, window and webview interfaces on GTK 3 and WebKitGTK.
 * GtkHost keeps labelled references to widgets that GTK owns, and each reference learns of its
 * widget's end through the "destroy" signal. A child webview gets its profile, port filter, bridge
 * scripts and navigation gate first, then its place in the window's overlay, and loads its address
 * last. Widget calls belong on the UI thread, which other threads reach through `post`; addresses,
 * counters and refusals sit behind atomics or mutexes. Web contexts and compiled filters stay
 * cached for the life of the process.
 */
#include "webview_gtk/gtk_host.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::webview_gtk {

namespace adapter = browser_agent::adapter;

namespace {

// The init scripts and `eval` calls for World::bridge must use this same name: script worlds with
// different names do not see each other's globals, nor does the page see theirs.
constexpr const char* kBridgeWorld = "pelunox-bridge";
constexpr const char* kOverlayMark = "pelunox-overlay";

// A null name selects the page's own script world.
const char* world_name(adapter::World world) { return world == adapter::World::bridge ? kBridgeWorld : nullptr; }

Result<void> gone(const char* what) { return fail(std::string(what) + " no longer exists"); }

// The overlay that holds a window's child webviews over its own content
// (the desktop UI in "main"), made on first use.
GtkWidget* overlay_of(GtkWidget* window)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // The mark tells an overlay made here from content that was put straight into the window, so a
    // second call returns the same overlay instead of nesting another.
    if (child && g_object_get_data(G_OBJECT(child), kOverlayMark))
        return child;
    GtkWidget* overlay = gtk_overlay_new();
    g_object_set_data(G_OBJECT(overlay), kOverlayMark, GINT_TO_POINTER(1));
    if (child) {
        // The window may hold the last reference to its child, so removing the child without this
        // one could free it before the overlay takes it.
        g_object_ref(child);
        gtk_container_remove(GTK_CONTAINER(window), child);
        gtk_container_add(GTK_CONTAINER(overlay), child);
        g_object_unref(child);
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show(overlay);
    return overlay;
}

// A persistent profile made so far, and which spelling of its cookie file's
// path the jar was last given.
struct PersistentProfile {
    WebKitWebContext* context = nullptr;
    bool second_spelling = false;
};

// The map's contexts are not released, so a pointer handed out by `persistent_context` stays
// valid. The map has no lock and is for the UI thread.
std::map<std::string, PersistentProfile>& persistent_profiles()
{
    // Web contexts are the process's: one per profile folder, whoever opens it.
    static std::map<std::string, PersistentProfile> profiles;
    return profiles;
}

// Points the profile's cookie jar at its file. The engine ignores a path
// equal to the one it has, so after the folder was emptied the jar is
// pointed at the same file by its other spelling ("dir//cookies.sqlite"),
// which opens the file anew and keeps later cookies again.
//
// The folder is the owner's alone (0700 when made here) and so is the jar
// (0600): the engine makes its file with the process's usual mode, and the
// database's journals take the mode of the database file.
void keep_cookies_in(PersistentProfile& profile, const std::string& folder, bool again)
{
    // Flipping on each repeat keeps the path different from the last one: "/p/cookies.sqlite",
    // then "/p//cookies.sqlite", then "/p/cookies.sqlite" again.
    if (again)
        profile.second_spelling = !profile.second_spelling;
    std::string cookies = folder + (profile.second_spelling ? "//" : "/") + "cookies.sqlite";
    {
        std::error_code ec;
        // Makes the parents alone. The last folder is left to mkdir, which can give it mode 0700
        // from the start; a folder that already exists keeps its mode.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
        (void)::mkdir(folder.c_str(), 0700);
        // Creates the jar ahead of the engine so that the engine finds a file with the right mode.
        // Without O_TRUNC the cookies in an existing jar survive, and O_NOFOLLOW makes the open
        // fail when the last part of the path is a symbolic link.
        int fd = ::open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            struct stat st {};
            // An older jar may be open to others: mode 0644 has 044 in the group and other bits,
            // and masking with 07700 leaves 0600.
            if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
                (void)::fchmod(fd, st.st_mode & 07700);
            ::close(fd);
        }
    }
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(profile.context),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// A persistent profile per folder for the life of the process (two
// contexts on one folder would fight over its files).
WebKitWebContext* persistent_context(const std::string& folder)
{
    auto& profiles = persistent_profiles();
    // The key is the folder's exact text, so "/p" and "/p/" would count as two profiles. Callers
    // have to spell a folder one way.
    if (auto it = profiles.find(folder); it != profiles.end()) {
        std::error_code ec;
        // A missing jar means the folder was emptied since the last use, while the context still
        // holds the old path.
        if (!std::filesystem::exists(folder + "/cookies.sqlite", ec))
            keep_cookies_in(it->second, folder, true);
        return it->second.context;
    }
    std::string cache = folder + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    PersistentProfile made{webkit_web_context_new_with_website_data_manager(data)};
    // The context keeps its own reference to the data manager, so this one can go.
    g_object_unref(data);
    keep_cookies_in(made, folder, false);
    profiles[folder] = made;
    return made.context;
}

// The engine's content filter that refuses every load toward one of
// `ports` on any host: documents, frames, scripts, images, fetches, sockets.
// A name of this machine, any of its addresses and a name that rebinds to
// it all reach the same port, so the port alone decides (a site elsewhere on
// that very port is refused too). Compiled once per set of ports, into a
// folder of this user's own; null with `why` when the engine cannot make it.
WebKitUserContentFilter* closed_ports_filter(const std::vector<std::uint16_t>& ports, std::string& why)
{
    // Holds successful results alone, so a failed compilation is tried again on the next call.
    static std::map<std::string, WebKitUserContentFilter*> made;
    // The id names both the cache entry and the stored filter. Ports 3000 and 8080 give
    // "closed-ports-3000-8080"; the reverse order gives another id and a second filter with the
    // same effect.
    std::string id = "closed-ports";
    Json rules = Json::array();
    for (auto port : ports) {
        id += "-" + std::to_string(port);
        // Loads are normalised: an http(s) or ws(s) address always has a
        // path, so ":PORT/" follows the host.
        rules.push_back(Json{{"trigger", {{"url-filter", "^[a-z][-+.a-z0-9]*://[^/]*:" + std::to_string(port) + "/"}}},
                             {"action", {{"type", "block"}}}});
    }
    if (auto it = made.find(id); it != made.end())
        return it->second;

    std::string folder = std::string(g_get_tmp_dir()) + "/pelunox-filters-" + std::to_string(::getuid());
    (void)::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // The result of mkdir is ignored because this test judges whatever is there now. lstat looks
    // at the entry itself, so a symbolic link fails S_ISDIR, as do a folder of another user and
    // one with any group or other permission.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077)) {
        why = "the folder for the content filter (" + folder + ") is not this user's own";
        return nullptr;
    }
    // Lives on the stack and is written by the save callback, so the function must not return
    // between starting the save and seeing `done`.
    struct Wait {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
        std::string error;
    } wait;
    std::string text = rules.dump();
    GBytes* source = g_bytes_new(text.data(), text.size());
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    webkit_user_content_filter_store_save(
        store, id.c_str(), source, nullptr,
        +[](GObject* from, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            GError* error = nullptr;
            w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), result,
                                                                     &error);
            if (error) {
                w->error = error->message;
                g_error_free(error);
            }
            // Set on success and failure alike; otherwise the loop below would not end.
            w->done = true;
        },
        &wait);
    // The views wait for it: no page may load before the filter holds.
    while (!wait.done)
        g_main_context_iteration(nullptr, TRUE);
    g_bytes_unref(source);
    g_object_unref(store);
    if (!wait.filter) {
        why = "the engine refused the content filter: " + wait.error;
        return nullptr;
    }
    // The reference from the finish call passes to the map and is kept. Callers borrow the pointer
    // and must not unref it. The loop above also dispatches other main loop work, so posted
    // functions and signal handlers can run before this line is reached.
    made[id] = wait.filter;
    return wait.filter;
}

// A handle that does not own its window. Once the widget is destroyed, by `close` or by GTK
// itself, `widget_` is null and the operations return the `gone` failure instead of touching a
// dead pointer.
class GtkWindowRef : public adapter::Window {
public:
    GtkWindowRef(std::string label, GtkWidget* widget) : label_(std::move(label)), widget_(widget)
    {
        g_signal_connect(widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<GtkWindowRef*>(self)->widget_ = nullptr;
                         }),
                         this);
    }
    ~GtkWindowRef() override
    {
        // The window may outlive this object, and a handler left connected would then write
        // through a freed `self`.
        if (widget_)
            g_signal_handlers_disconnect_by_data(widget_, this);
    }
    std::string label() const override { return label_; }
    GtkWidget* widget() const { return widget_; }
    Result<void> show() override
    {
        if (!widget_)
            return gone("the window");
        gtk_widget_show(widget_);
        return ok();
    }
    Result<void> hide() override
    {
        if (!widget_)
            return gone("the window");
        gtk_widget_hide(widget_);
        return ok();
    }
    Result<void> unminimize() override
    {
        if (!widget_)
            return gone("the window");
        gtk_window_deiconify(GTK_WINDOW(widget_));
        return ok();
    }
    Result<void> set_focus() override
    {
        if (!widget_)
            return gone("the window");
        // Raises the window and asks for focus; GTK also shows it first if it was hidden.
        gtk_window_present(GTK_WINDOW(widget_));
        return ok();
    }
    Result<void> close() override
    {
        if (!widget_)
            return gone("the window");
        // Destroying skips "delete-event", so this ends even a window built with `hide_on_close`.
        // The "destroy" handler clears `widget_` during the call.
        gtk_widget_destroy(widget_);
        return ok();
    }
    bool visible() override { return widget_ && gtk_widget_get_visible(widget_); }

private:
    std::string label_;
    GtkWidget* widget_;
};

// A view's navigation check and what it stopped, shared with the checks
// still running (a check may answer after its view is gone).
struct NavigationGate {
    // Set before the signal is connected and not changed afterwards, so the check threads read it
    // without a lock. Several navigations can be pending at once, so the function must bear being
    // called from several threads together.
    adapter::NavigationCheck check;
    std::atomic<std::uint64_t> refusals{0};
    // Guards `last`, which the UI thread writes and `last_refusal` copies.
    std::mutex mu;
    std::string last;
};

// One held navigation decision and the check's answer, taken back to the
// UI thread.
struct HeldDecision {
    std::shared_ptr<NavigationGate> gate;
    // Carries a reference of its own, taken in `decide_navigation` and released in
    // `settle_decision`.
    WebKitPolicyDecision* decision = nullptr;
    std::string uri;
    // Empty means the navigation may go on; otherwise it holds the reason, without a final full
    // stop.
    std::optional<std::string> refusal;
};

gboolean settle_decision(gpointer data)
{
    // Takes over the object allocated in `decide_navigation`, so it is freed on both branches.
    std::unique_ptr<HeldDecision> held(static_cast<HeldDecision*>(data));
    if (held->refusal) {
        {
            std::lock_guard lock(held->gate->mu);
            held->gate->last = "Refused to open " + held->uri + ": " + *held->refusal + ".";
        }
        // Raised after the text is stored: a reader that sees the counter change finds the message
        // of that refusal, or of a later one.
        ++held->gate->refusals;
        webkit_policy_decision_ignore(held->decision);
    } else {
        webkit_policy_decision_use(held->decision);
    }
    g_object_unref(held->decision);
    return G_SOURCE_REMOVE;
}

// Every navigation of every frame (redirect hops included) waits for the
// check, which runs on a thread of its own as it may look a name up.
gboolean decide_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data)
{
    auto& gate = *static_cast<std::shared_ptr<NavigationGate>*>(data);
    // FALSE leaves the decision to the engine's default. That covers views without a check and
    // response decisions, whose address has been through here as a navigation already.
    if (!gate->check || (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The reference keeps the decision open after this handler returns. If the request or its
    // address is missing, the check is asked about an empty string rather than passed over.
    auto* held = new HeldDecision{gate, WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri ? uri : "", std::nullopt};
    std::thread([held] {
        // Nothing on this thread catches exceptions, so one that escapes the check would end the
        // process. The answer is written before the idle call is queued, and the UI thread reads
        // it after that, so it needs no lock.
        held->refusal = held->gate->check(held->uri);
        g_idle_add(settle_decision, held);
    }).detach();
    // TRUE says the decision is being handled. The navigation stays on hold until
    // `settle_decision` uses or ignores it.
    return TRUE;
}

// A handle on a view that its GTK container owns. `view_` is for the UI thread, while `closed_`,
// the counters, the stored address and the gate can be read from any thread as long as the handle
// lives.
class GtkWebviewRef : public adapter::Webview {
public:
    GtkWebviewRef(std::string label, WebKitWebView* view, bool persistent, adapter::NavigationCheck check)
        : label_(std::move(label)), view_(view), persistent_(persistent), gate_(std::make_shared<NavigationGate>())
    {
        gate_->check = std::move(check);
        // The handler gets its own shared pointer to the gate, freed when the signal is
        // disconnected. As its data is not `this`, the destructor leaves it connected: a view that
        // outlives its handle still has its navigations checked.
        g_signal_connect_data(view_, "decide-policy", G_CALLBACK(decide_navigation),
                              new std::shared_ptr<NavigationGate>(gate_),
                              +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<NavigationGate>*>(data); },
                              GConnectFlags(0));
        g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* ref = static_cast<GtkWebviewRef*>(self);
                             ref->view_ = nullptr;
                             // Other threads cannot read `view_` without a race, so the end of the
                             // view is recorded a second time as an atomic.
                             ref->closed_.store(true);
                         }),
                         this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             // The two events are counted apart because a load can start and then
                             // fail before any document is committed; that raises `starts_` alone.
                             if (event == WEBKIT_LOAD_STARTED)
                                 ++static_cast<GtkWebviewRef*>(self)->starts_;
                             if (event == WEBKIT_LOAD_COMMITTED)
                                 ++static_cast<GtkWebviewRef*>(self)->commits_;
                         }),
                         this);
        g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
                             static_cast<GtkWebviewRef*>(self)->store_uri(WEBKIT_WEB_VIEW(view));
                         }),
                         this);
        // No context menu in the engine's pages.
        g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                                WebKitHitTestResult*, gpointer) -> gboolean {
                             // TRUE tells the engine the event is dealt with, which keeps the menu
                             // from opening.
                             return TRUE;
                         }),
                         nullptr);
        // The notification fires on changes alone, so the starting value is read here. A view that
        // has loaded nothing gives an empty string.
        store_uri(view_);
    }
    ~GtkWebviewRef() override
    {
        if (view_)
            g_signal_handlers_disconnect_by_data(view_, this);
    }

    std::string label() const override { return label_; }
    GtkWidget* widget() const { return GTK_WIDGET(view_); }

    Result<void> show() override { return with_view([](GtkWidget* w) { gtk_widget_show(w); }); }
    Result<void> hide() override { return with_view([](GtkWidget* w) { gtk_widget_hide(w); }); }
    Result<void> set_focus() override { return with_view([](GtkWidget* w) { gtk_widget_grab_focus(w); }); }
    Result<void> set_auto_resize(bool on) override
    {
        // The wish is stored even when the view is gone, and `place` then reports that. Position
        // and size are kept apart from it, so turning auto-resize off brings back the last ones
        // set.
        auto_resize_ = on;
        return place();
    }
    Result<void> set_position(double x, double y) override
    {
        x_ = x;
        y_ = y;
        return place();
    }
    Result<void> set_size(double width, double height) override
    {
        width_ = width;
        height_ = height;
        return place();
    }

    Result<void> eval(const std::string& script, adapter::World world) override
    {
        if (!view_)
            return gone("the webview");
        // No callback is given, so the script's value and any exception it throws are dropped, and
        // success means that the script was handed over. Use `eval_with_callback` to learn the
        // outcome.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            world_name(world), nullptr, nullptr, nullptr, nullptr);
        return ok();
    }

    Result<void> eval_with_callback(const std::string& body, adapter::World world, adapter::EvalCallback done) override
    {
        if (!view_)
            return gone("the webview");
        // Moved to the heap because the answer comes after this method has returned; the
        // completion lambda takes ownership and frees it.
        auto* callback = new adapter::EvalCallback(std::move(done));
        // The text is run as the body of an async function: it needs `return` to give a value, and
        // a returned promise is awaited before the callback is called.
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, world_name(world), nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<adapter::EvalCallback> callback(static_cast<adapter::EvalCallback*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string message = error && error->message ? error->message : "the evaluation failed";
                    if (error)
                        g_error_free(error);
                    (*callback)(fail(message));
                    return;
                }
                char* json = jsc_value_to_json(value, 0);
                // A result without a JSON form, such as `undefined`, comes back as a null pointer
                // and is passed on as the text "null".
                std::string text = json ? json : "null";
                g_free(json);
                g_object_unref(value);
                (*callback)(std::move(text));
            },
            callback);
        return ok();
    }

    Result<void> reparent(adapter::Window& window) override
    {
        if (!view_)
            return gone("the webview");
        // Refuses a Window of another implementation as well as one whose widget has been
        // destroyed.
        auto* target = dynamic_cast<GtkWindowRef*>(&window);
        if (!target || !target->widget())
            return gone("the window");
        GtkWidget* overlay = overlay_of(target->widget());
        GtkWidget* view = GTK_WIDGET(view_);
        if (gtk_widget_get_parent(view) == overlay)
            return ok();
        // Keeps the view alive between the two containers. For a view just built there is no
        // parent to leave, and the overlay takes over its floating reference and becomes its
        // owner.
        g_object_ref(view);
        if (GtkWidget* parent = gtk_widget_get_parent(view))
            gtk_container_remove(GTK_CONTAINER(parent), view);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
        g_object_unref(view);
        // Alignment, margins and size request are properties of the view, so they are applied
        // again after each move.
        return place();
    }

    Result<void> close() override { return with_view([](GtkWidget* w) { gtk_widget_destroy(w); }); }
    bool visible() override { return view_ && gtk_widget_get_visible(GTK_WIDGET(view_)); }
    std::string uri() override
    {
        // `store_uri` may be replacing the string on the UI thread, so the copy is made under the
        // lock.
        std::lock_guard lock(uri_mu_);
        return uri_;
    }
    std::uint64_t load_commits() override { return commits_.load(); }
    std::uint64_t load_starts() override { return starts_.load(); }
    bool persistent_profile() const override { return persistent_; }
    bool closed() override { return closed_.load(); }
    std::uint64_t refusals() override { return gate_->refusals.load(); }
    std::string last_refusal() override
    {
        std::lock_guard lock(gate_->mu);
        return gate_->last;
    }

private:
    // The shared guard for operations on the widget: `f` runs just when the view still exists, and
    // otherwise the caller gets the `gone` failure.
    template <typename F>
    Result<void> with_view(F f)
    {
        if (!view_)
            return gone("the webview");
        f(GTK_WIDGET(view_));
        return ok();
    }

    // Auto-resize fills the window; otherwise the view sits at its logical
    // position and size over the window's content.
    Result<void> place()
    {
        return with_view([this](GtkWidget* w) {
            if (auto_resize_) {
                gtk_widget_set_halign(w, GTK_ALIGN_FILL);
                gtk_widget_set_valign(w, GTK_ALIGN_FILL);
                gtk_widget_set_margin_start(w, 0);
                gtk_widget_set_margin_top(w, 0);
                // -1 withdraws an earlier size request, which would otherwise remain as a minimum
                // and keep the window from shrinking below it.
                gtk_widget_set_size_request(w, -1, -1);
            } else {
                gtk_widget_set_halign(w, GTK_ALIGN_START);
                gtk_widget_set_valign(w, GTK_ALIGN_START);
                // The start margins act as coordinates, and the casts drop fractions: position
                // 10.7, 20 with size 300.9 by 200 becomes margins 10 and 20 and a request of 300
                // by 200.
                gtk_widget_set_margin_start(w, static_cast<int>(x_));
                gtk_widget_set_margin_top(w, static_cast<int>(y_));
                gtk_widget_set_size_request(w, static_cast<int>(width_), static_cast<int>(height_));
            }
        });
    }

    void store_uri(WebKitWebView* view)
    {
        // The engine's string belongs to the view and may change with the next navigation, so it
        // is copied, with null stored as empty.
        const char* uri = webkit_web_view_get_uri(view);
        std::lock_guard lock(uri_mu_);
        uri_ = uri ? uri : "";
    }

    std::string label_;
    WebKitWebView* view_;
    bool persistent_;
    bool auto_resize_ = false;
    // The 1 by 1 start size applies from the first `reparent` until `set_size` is called.
    double x_ = 0, y_ = 0, width_ = 1, height_ = 1;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> starts_{0};
    std::atomic<bool> closed_{false};
    std::mutex uri_mu_;
    std::string uri_;
    std::shared_ptr<NavigationGate> gate_;
};

gboolean run_posted(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    // Removes the source after one run. That also triggers `drop_posted`, so this function must
    // not delete the work itself.
    return G_SOURCE_REMOVE;
}

// The destroy notice of the idle source, so the work is freed after its run, or without one if the
// source is removed first.
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GtkHost : public adapter::AppHandle {
public:
    // The thread that constructs the host is taken as the UI thread, so `make_host` has to be
    // called on the one running the GTK main loop.
    GtkHost() : ui_thread_(std::this_thread::get_id()) {}

    bool on_ui_thread() override { return std::this_thread::get_id() == ui_thread_; }

    bool post(std::function<void()> work) override
    {
        // GLib allows this call from any thread. The default priority places the work ahead of
        // ordinary idle callbacks, which could otherwise wait behind it. True means queued, not
        // finished, even when the caller is on the UI thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), drop_posted);
        return true;
    }

    std::shared_ptr<adapter::Window> find_window(const std::string& label) override
    {
        auto it = windows_.find(label);
        if (it == windows_.end())
            return nullptr;
        // A destroyed window leaves its entry behind until someone looks it up. Erasing it here
        // makes the label free for `build_window` again.
        if (!it->second->widget()) {
            windows_.erase(it);
            return nullptr;
        }
        return it->second;
    }

    std::shared_ptr<adapter::Webview> find_webview(const std::string& label) override
    {
        auto it = webviews_.find(label);
        if (it == webviews_.end())
            return nullptr;
        if (!it->second->widget()) {
            webviews_.erase(it);
            return nullptr;
        }
        return it->second;
    }

    void adopt(const std::string& label, GtkWidget* window)
    {
        // Replaces an earlier entry under the same label without closing its window;
        // `build_window` rules that case out beforehand.
        windows_[label] = std::make_shared<GtkWindowRef>(label, window);
    }

    Result<std::shared_ptr<adapter::Window>> build_window(const adapter::WindowOptions& options) override
    {
        if (find_window(options.label))
            return fail("a window with the label `" + options.label + "` already exists");
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
        if (options.min_width > 0 || options.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = options.min_width;
            hints.min_height = options.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        // The close button then hides the window instead of destroying it, so its label stays
        // taken and `show` can bring it back.
        if (options.hide_on_close)
            g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        overlay_of(window);
        if (options.visible)
            gtk_widget_show(window);
        adopt(options.label, window);
        return windows_[options.label];
    }

    Result<std::shared_ptr<adapter::Webview>> build_child_webview(const adapter::WebviewOptions& options,
                                                                  adapter::Window& host, double x, double y,
                                                                  double width, double height) override
    {
        if (find_webview(options.label))
            return fail("a webview with the label `" + options.label + "` already exists");
        // Ownership differs: a persistent context is borrowed from the process-wide map, while an
        // ephemeral one belongs to this function until the view holds it. Hence the unref calls
        // that depend on `data_dir`.
        WebKitWebContext* context = options.data_dir ? persistent_context(options.data_dir->string())
                                                  : webkit_web_context_new_ephemeral();
        WebKitUserContentFilter* closed = nullptr;
        if (!options.closed_ports.empty()) {
            std::string why;
            closed = closed_ports_filter(options.closed_ports, why);
            // Fails before any view exists, so no page is opened without the filter that was asked
            // for.
            if (!closed) {
                if (!options.data_dir)
                    g_object_unref(context);
                return fail("the browser cannot keep its pages from this manager's own API: " + why);
            }
        }
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        if (closed)
            webkit_user_content_manager_add_filter(content, closed);
        for (const auto& source : options.init_scripts) {
            // Runs in the top frame alone, before the document's own scripts, and in the bridge
            // world, where later `eval` calls for that world find what it defined.
            WebKitUserScript* script = webkit_user_script_new_for_world(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                kBridgeWorld, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        if (!options.data_dir)
            g_object_unref(context);  // the view holds the ephemeral context
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Made before the view has an address, so the navigation gate and the load counters catch
        // the very first load.
        auto made = std::make_shared<GtkWebviewRef>(options.label, view, options.data_dir.has_value(),
                                                    options.navigation_check);
        // `reparent` already calls `place` with the starting geometry; the two calls after it set
        // the real position and size before the view is shown.
        if (auto added = made->reparent(host); !added) {
            gtk_widget_destroy(GTK_WIDGET(view));
            return fail(added.error().message());
        }
        (void)made->set_position(x, y);
        (void)made->set_size(width, height);
        gtk_widget_show(GTK_WIDGET(view));
        // Comes after the filter, scripts, gate and geometry, all of which have to be in force for
        // the first page too.
        webkit_web_view_load_uri(view, options.url.c_str());
        webviews_[options.label] = made;
        return std::shared_ptr<adapter::Webview>(made);
    }

    // Drops the map's reference and nothing else: the widget stays in its window until `close` or
    // the window's end destroys it.
    void forget_webview(const std::string& label) override { webviews_.erase(label); }

    void clear_profile(const std::filesystem::path& folder, std::function<void()> done) override
    {
        auto& profiles = persistent_profiles();
        auto it = profiles.find(folder.string());
        // This process has no context for the folder, so the engine has nothing to clear, and
        // `done` is called before this method returns. Otherwise it is called later from the main
        // loop.
        if (it == profiles.end()) {
            done();
            return;
        }
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(it->second.context);
        webkit_website_data_manager_clear(
            data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
                // Frees the callback after its call. The outcome of the clearing is not passed on,
                // so `done` means it has ended, not that it succeeded.
                std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(user));
                (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
                (*finished)();
            },
            new std::function<void()>(std::move(done)));
    }

    void emit_event(const std::string& name, const std::string& payload_json) override
    {
        // The UI is the content of the window "main" (under the overlay of
        // child views).
        auto main = find_window("main");
        if (!main)
            return;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(static_cast<GtkWindowRef&>(*main).widget()));
        // The UI is the window's direct child until the first child webview is added; after that
        // it is one level deeper, inside the marked overlay.
        if (child && g_object_get_data(G_OBJECT(child), kOverlayMark))
            child = gtk_bin_get_child(GTK_BIN(child));
        if (!child || !WEBKIT_IS_WEB_VIEW(child))
            return;
        // The name is quoted through JSON, but the payload goes in as it stands and must be valid
        // JSON. "tick" with {"n":1} gives: window.dispatchEvent(new CustomEvent("tick", {detail:
        // {"n":1}}));
        std::string script = "window.dispatchEvent(new CustomEvent(" + Json(name).dump() + ", {detail: " +
                             payload_json + "}));";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

private:
    std::thread::id ui_thread_;
    // Both maps are without a lock, so lookups, building and forgetting belong on the UI thread.
    std::map<std::string, std::shared_ptr<GtkWindowRef>> windows_;
    std::map<std::string, std::shared_ptr<GtkWebviewRef>> webviews_;
};

}  // namespace

std::shared_ptr<adapter::AppHandle> make_host() { return std::make_shared<GtkHost>(); }

void adopt_window(adapter::AppHandle& host, const std::string& label, void* gtk_window)
{
    // The cast is unchecked: `host` must come from `make_host`, and `gtk_window` must be a live
    // GtkWindow. The caller's window is referred to, not owned.
    static_cast<GtkHost&>(host).adopt(label, GTK_WIDGET(gtk_window));
}

}  // namespace pelunox::webview_gtk
