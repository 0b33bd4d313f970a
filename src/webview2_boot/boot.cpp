/*
 * Probes the display and then the engine, and returns the first failure as text for the user.
 * `check` has to run before `show_error`, which relies on the display that `check` opened and does
 * nothing without one.
 */
#include "webview2_boot/boot.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace pelunox::webview2_boot {

std::optional<std::string> check()
{
    if (!gtk_init_check(nullptr, nullptr))
        return std::string("PeluNox cannot open a window: no graphical display is available.\n"
                           "Set DISPLAY (or WAYLAND_DISPLAY), or run `pelunox web` instead.");
    GtkWidget* view = webkit_web_view_new();
    if (!view || !WEBKIT_IS_WEB_VIEW(view))
        return fmt::format("WebKitGTK {}.{}.{} cannot create a web view.\nPeluNox cannot start without it.",
                           webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    // A new widget's reference is floating; sinking it makes it owned here, so the view outlasts
    // the destroy call until the unref.
    g_object_ref_sink(view);
    gtk_widget_destroy(view);
    g_object_unref(view);
    return std::nullopt;
}

void show_error(const std::string& text)
{
    if (!gdk_display_get_default())
        return;
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "PeluNox");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace pelunox::webview2_boot
