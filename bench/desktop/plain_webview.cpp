// The yardstick of the desktop start-up benchmark: a bare WebKitGTK window of
// the same size showing the same page from a folder, nothing else. The
// folder is served on a scheme of its own, as the desktop window serves its
// files, so that the page's absolute paths ("/app.js") resolve.
//
// usage: plain_webview INDEX_HTML

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string root;

void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    gchar* data = nullptr;
    gsize size = 0;
    std::string file = root + path;
    if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: plain_webview INDEX_HTML\n", stderr);
        return 1;
    }
    gtk_init(&argc, &argv);
    std::string index = argv[1];
    root = index.substr(0, index.rfind('/'));
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "plain", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "plain");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "plain");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "PeluNox");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "plain://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
