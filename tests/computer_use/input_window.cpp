// A window that covers the test screen and writes what it receives, one
// line each, to standard output: "ready", "press B X Y TIME", "release B X Y TIME",
// "scroll DIR X Y", "key NAME CTRL SHIFT" and "text T" (the entry's text
// after each change).

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer)
{
    // Double and triple clicks come as extra events after the presses.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
        return FALSE;
    // With the server time: GTK may hand one event to the handler twice.
    std::printf("%s %u %d %d %u\n", e->type == GDK_BUTTON_RELEASE ? "release" : "press", e->button,
                static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time);
    std::fflush(stdout);
    return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer)
{
    const char* dir = e->direction == GDK_SCROLL_UP     ? "up"
                      : e->direction == GDK_SCROLL_DOWN ? "down"
                      : e->direction == GDK_SCROLL_LEFT ? "left"
                      : e->direction == GDK_SCROLL_RIGHT ? "right"
                                                        : "smooth";
    std::printf("scroll %s %d %d\n", dir, static_cast<int>(e->x_root), static_cast<int>(e->y_root));
    std::fflush(stdout);
    return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer)
{
    const char* name = gdk_keyval_name(e->keyval);
    std::printf("key %s %d %d\n", name ? name : "?", (e->state & GDK_CONTROL_MASK) ? 1 : 0,
                (e->state & GDK_SHIFT_MASK) ? 1 : 0);
    std::fflush(stdout);
    return FALSE;
}

void on_changed(GtkEditable* entry, gpointer)
{
    std::printf("text %s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
    std::fflush(stdout);
}

gboolean announce(gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GdkScreen* screen = gdk_screen_get_default();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "input-recorder");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), gdk_screen_get_width(screen), gdk_screen_get_height(screen));
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                      GDK_KEY_PRESS_MASK);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_valign(entry, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window, "button-release-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    g_timeout_add(300, announce, nullptr);
    gtk_main();
    return 0;
}
