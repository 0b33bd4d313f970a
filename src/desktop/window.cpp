#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/probe.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "desktop/assets.hpp"
#include "desktop/gtk_app.hpp"
#include "main/automation_port.hpp"
#include "platform/launch.hpp"
#include "url/url.hpp"

namespace pelunox::desktop {

namespace {

// The bridge of the window's page: the desktop's commands, and the API of
// the local manager, which the page names by absolute paths ("/api/...")
// and reaches with a key of the page's own, never the user's token: the
// window asks the manager for one ("page_key") before the first call, and
// again after a failure to get one. The page is not of the manager's origin
// and so holds no cookie of its: its calls carry the key as a header, its
// event streams too (read through fetch, since an EventSource sends no
// header).
constexpr std::string_view kBridgeScript = R"JS(
(function () {
  if (window.__PELUNOX__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelunox;
  var apiBase = "http://127.0.0.1:8090";
  var credential = null;
  function withCredential() {
    if (!credential)
      credential = handler.postMessage({ cmd: "page_key", args: {} }).then(
        function (key) { return "Bearer " + key; },
        function (err) { credential = null; throw new TypeError(String(err)); });
    return credential;
  }
  window.__PELUNOX__ = {
    desktop: true,
    apiBase: apiBase,
    invoke: function (cmd, args) {
      return handler.postMessage({ cmd: String(cmd), args: args || {} });
    }
  };
  function isApi(url) {
    return typeof url === "string" && (url.indexOf("/api/") === 0 || url.indexOf(apiBase + "/") === 0);
  }
  function toApi(url) {
    return typeof url === "string" && url.indexOf("/api/") === 0 ? apiBase + url : url;
  }
  var plainFetch = window.fetch;
  window.fetch = function (input, init) {
    if (!isApi(input)) return plainFetch.call(this, input, init);
    init = init || {};
    var self = this, headers = new Headers(init.headers || {});
    function send() { return plainFetch.call(self, toApi(input), Object.assign({}, init, { headers: headers })); }
    if (headers.has("authorization")) return send();
    return withCredential().then(function (given) {
      headers.set("authorization", given);
      return send();
    });
  };
  // What the interface uses of an EventSource: named events, open and
  // error, close; it reconnects by itself after an error.
  function ApiEventSource(url) {
    var self = this, listeners = {}, stop = new AbortController();
    self.url = toApi(url);
    self.readyState = 0;
    self.onopen = self.onerror = self.onmessage = null;
    self.addEventListener = function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); };
    self.removeEventListener = function (type, fn) {
      var l = listeners[type] || [], i = l.indexOf(fn);
      if (i >= 0) l.splice(i, 1);
    };
    self.close = function () { self.readyState = 2; stop.abort(); };
    function fire(ev, own) {
      if (own) own.call(self, ev);
      (listeners[ev.type] || []).slice().forEach(function (fn) { fn.call(self, ev); });
    }
    function fail() {
      if (self.readyState === 2) return;
      self.readyState = 2;
      stop.abort();
      fire(new Event("error"), self.onerror);
    }
    function dispatch(block) {
      var type = "message", data = [], id = "";
      block.split("\n").forEach(function (line) {
        if (!line || line[0] === ":") return;
        var c = line.indexOf(":"), field = c < 0 ? line : line.slice(0, c), value = c < 0 ? "" : line.slice(c + 1);
        if (value[0] === " ") value = value.slice(1);
        if (field === "event") type = value;
        else if (field === "data") data.push(value);
        else if (field === "id") id = value;
      });
      if (data.length && self.readyState === 1)
        fire(new MessageEvent(type, { data: data.join("\n"), lastEventId: id }), type === "message" ? self.onmessage : null);
    }
    withCredential()
      .then(function (given) {
        return plainFetch(self.url, { headers: { accept: "text/event-stream", authorization: given }, signal: stop.signal });
      })
      .then(function (res) {
        if (!res.ok || !res.body || self.readyState === 2) return fail();
        self.readyState = 1;
        fire(new Event("open"), self.onopen);
        var reader = res.body.getReader(), decoder = new TextDecoder(), text = "";
        function pump() {
          return reader.read().then(function (part) {
            if (part.done) return fail();
            text = (text + decoder.decode(part.value, { stream: true })).replace(/\r\n/g, "\n");
            var at;
            while ((at = text.indexOf("\n\n")) >= 0) {
              dispatch(text.slice(0, at));
              text = text.slice(at + 2);
            }
            return pump();
          });
        }
        return pump();
      })
      .catch(fail);
  }
  ApiEventSource.CONNECTING = 0; ApiEventSource.OPEN = 1; ApiEventSource.CLOSED = 2;
  window.EventSource = ApiEventSource;
})();
)JS";

// A file of the UI for a path of the scheme. Paths without an extension are
// routes of the single-page UI and get index.html.
std::optional<UiFile> file_for(std::string path)
{
    if (path.empty() || path == "/")
        path = "/index.html";
    if (auto f = ui_file(path))
        return f;
    auto slash = path.rfind('/');
    if (path.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos)
        return ui_file("index.html");
    return std::nullopt;
}

void serve_ui(WebKitURISchemeRequest* request, gpointer)
{
    std::string host;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request))
        host = uri;
    auto file = is_ui_address(host) ? file_for(webkit_uri_scheme_request_get_path(request)) : std::nullopt;
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(file->bytes.size());
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The answer slot of one bridge call; answered on the main loop. It holds
// one reference to the reply and to the script context for as long as it
// lives, so it is never copied: a copy's end would give back a reference
// that the slot still uses. The last holder may be a command's background
// thread; the references go back on the main loop, as every use of these
// objects must.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context)))
    {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        post_to_main([reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    WebKitScriptMessageReply* reply() const { return reply_; }
    JSCContext* context() const { return context_; }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

void reopen_interface();

void answer(const std::shared_ptr<PendingReply>& pending, Result<Json> result)
{
    post_to_main([pending, result = std::move(result)] {
        if (!result) {
            webkit_script_message_reply_return_error_message(pending->reply(), result.error().message().c_str());
            return;
        }
        auto json = result->dump();
        JSCValue* value = jsc_value_new_from_json(pending->context(), json.c_str());
        if (!value)
            value = jsc_value_new_null(pending->context());
        webkit_script_message_reply_return_value(pending->reply(), value);
        g_object_unref(value);
    });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* hooks = static_cast<MainWindowHooks*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    char* text = jsc_value_to_json(value, 0);
    auto message = parse_json(text ? text : "null");
    g_free(text);
    if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
        answer(pending, fail("a desktop command call needs a \"cmd\" text"));
        return TRUE;
    }
    auto name = (*message)["cmd"].get<std::string>();
    // The window's own: a key for the page's calls, asked of the manager
    // with the user's token (off the window loop; the manager may be
    // starting still), and, once the page's key is refused, the interface
    // opened again (with a new one).
    if (name == "page_key") {
        std::thread([pending] {
            auto key = app::request_page_key("127.0.0.1", 8090);
            answer(pending, key ? Result<Json>(Json(*key))
                                : Result<Json>(fail("the manager on 127.0.0.1:8090 gave this window no key (is "
                                                    "it running, is the user's credential file readable?)")));
        }).detach();
        return TRUE;
    }
    if (name == "reopen_interface") {
        answer(pending, Json(nullptr));
        post_to_main([] { reopen_interface(); });
        return TRUE;
    }
    Json args = message->contains("args") ? (*message)["args"] : Json::object();
    Reply r = [pending](Result<Json> result) { answer(pending, std::move(result)); };
    if (!hooks->commands || !dispatch_command(name, args, r, *hooks->commands))
        answer(pending, fail("command " + name + " not found"));
    return TRUE;
}

// What a log line names of an address: its origin (never its user
// information), or the scheme of one without a host.
std::string origin_of(const char* uri)
{
    if (!uri)
        return {};
    auto u = url::parse(uri);
    if (!u)
        return {};
    return u->has_authority ? u->origin() : u->scheme;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool av = webkit_user_media_permission_is_for_audio_device(media) ||
              webkit_user_media_permission_is_for_video_device(media);
    if (av && is_ui_address(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "")) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE;
}

void send_outside(const std::string& uri)
{
    if (uri.empty() || uri == "about:blank")
        return;
    if (auto opened = platform::open_external(uri); !opened)
        log::linef("desktop", "not opening {}: {}", origin_of(uri.c_str()), opened.error().message());
}

// New windows (target=_blank, window.open) go to the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    send_outside(uri ? uri : "");
    return TRUE;
}

// A main-frame load of a foreign page is stopped before it commits (the UI
// stays) and the page opens in the user's browser.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* hooks = static_cast<MainWindowHooks*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string address = uri ? uri : "";
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && !is_ui_address(address) &&
        address != "about:blank") {
        webkit_web_view_stop_loading(view);
        send_outside(address);
        return;
    }
    if (event == WEBKIT_LOAD_FINISHED && is_ui_address(address)) {
        log::line("desktop", "UI loaded");
        if (hooks->ui_loaded) {
            auto done = std::move(hooks->ui_loaded);
            hooks->ui_loaded = nullptr;
            done();
        }
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* hooks = static_cast<MainWindowHooks*>(data);
    return hooks->close_allowed && hooks->close_allowed() ? FALSE : TRUE;
}

WebKitWebView* g_main_view = nullptr;

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer) { return GTK_WIDGET(g_main_view); }

// The bridge: the page's own key is asked for anew by each load.
void add_bridge(WebKitUserContentManager* content)
{
    const char* allow[] = {"pelunox-app://ui/*", nullptr};
    const std::string bridge(kBridgeScript);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The interface loaded anew: its bridge asks for a new key.
void reopen_interface()
{
    if (g_main_view)
        webkit_web_view_load_uri(g_main_view, kUiIndex);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer)
{
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

}  // namespace

bool is_ui_address(const std::string& uri)
{
    constexpr std::string_view prefix = "pelunox-app://ui/";
    return std::string_view(uri).starts_with(prefix) || uri == kUiOrigin;
}

void register_ui_scheme()
{
    // The scheme belongs to the process's default web context: registered once.
    static bool done = false;
    if (done)
        return;
    done = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kUiScheme, serve_ui, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kUiScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kUiScheme);
    // The remote-control endpoint stays off unless it is asked for, on the
    // port the desktop role serves it on and the confinement closes.
    if (const auto port = main::desktop_automation_port()) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
        log::linef("desktop", "automation allowed for a WebDriver server on 127.0.0.1:{}", *port);
    } else if (const char* given = std::getenv("PELUNOX_WEBDRIVER_PORT"); given && *given) {
        log::linef("desktop", "automation stays off: PELUNOX_WEBDRIVER_PORT is '{}', not a port number (1 to 65535)",
                   given);
    }
}

bool install_default_icon()
{
    auto png = icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return false;
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf)
        gtk_window_set_default_icon(pixbuf);
    g_object_unref(loader);
    return pixbuf != nullptr;
}

void emit_to_webviews(const std::string& name, const Json& payload)
{
    std::string script = "window.dispatchEvent(new CustomEvent(" + Json(name).dump() + ", {detail: " +
                         payload.dump() + "}));";
    post_to_main([script = std::move(script)] {
        // The main window's view is the UI's only one.
        if (g_main_view)
            webkit_web_view_evaluate_javascript(g_main_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
}

void* build_main_window(const MainWindowHooks& given)
{
    register_ui_scheme();
    // The hooks live as long as the window: the process's main window.
    auto* hooks = new MainWindowHooks(given);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_bridge(content);
    g_signal_connect(content, "script-message-with-reply-received::pelunox", G_CALLBACK(on_bridge_message), hooks);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelunox", nullptr);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "is-controlled-by-automation",
                                main::desktop_automation_port() ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_main_view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hooks);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "PeluNox");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GdkGeometry hints{};
    hints.min_width = 800;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), hooks);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kUiIndex);
    gtk_widget_show_all(window);
    return window;
}

}  // namespace pelunox::desktop
