// A window that covers the test screen and writes what it receives, one
// line each, to standard output: "ready", "press B X Y TIME", "release B X Y TIME",
// "scroll DIR X Y", "key NAME CTRL SHIFT" and "text T" (the entry's text
// after each change). Along the bottom edge a row of named controls for the
// accessibility tests: a button "Save" ("clicked Save", and its presses as
// above), a label "Status: idle" that reads "Status: saved" once the button
// was clicked, and a spin button "Volume" ("value N").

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

void on_clicked(GtkButton*, gpointer label)
{
    gtk_label_set_text(GTK_LABEL(label), "Status: saved");
    std::printf("clicked Save\n");
    std::fflush(stdout);
}

void on_value(GtkSpinButton* spin, gpointer)
{
    std::printf("value %d\n", gtk_spin_button_get_value_as_int(spin));
    std::fflush(stdout);
}

void name_it(GtkWidget* w, const char* name, const char* id)
{
    AtkObject* a = gtk_widget_get_accessible(w);
    if (name)
        atk_object_set_name(a, name);
    atk_object_set_accessible_id(a, id);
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
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0), &area);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "input-recorder");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                      GDK_KEY_PRESS_MASK);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* entry = gtk_entry_new();
    name_it(entry, "Message", "message");
    gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* save = gtk_button_new_with_label("Save");
    name_it(save, nullptr, "save");
    GtkWidget* status = gtk_label_new("Status: idle");
    name_it(status, nullptr, "status");
    GtkWidget* volume = gtk_spin_button_new_with_range(0, 100, 1);
    name_it(volume, "Volume", "volume");
    gtk_box_pack_start(GTK_BOX(row), save, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), volume, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    g_signal_connect(save, "clicked", G_CALLBACK(on_clicked), status);
    g_signal_connect(save, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(volume, "value-changed", G_CALLBACK(on_value), nullptr);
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
