#include "desktop/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/assets.hpp"

namespace pelunox::desktop {

namespace {

void on_item(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

void drop_handler(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

GtkWidget* menu_item(const char* id, const char* label, const std::function<void()>& handler)
{
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_name(item, id);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item), new std::function<void()>(handler), drop_handler,
                          GConnectFlags(0));
    gtk_widget_show(item);
    return item;
}

}  // namespace

Result<void> build_tray(const TrayHandlers& handlers, const std::filesystem::path& icon_dir)
{
    auto icon = icon_dir / "pelunox-tray.png";
    {
        std::ofstream out(icon, std::ios::binary | std::ios::trunc);
        auto png = icon_png();
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out.flush())
            return fail("pelunox tray icon failed to load");
    }
    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return fail("the tray menu could not be built");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item("pelunox-open", "Open PeluNox", handlers.open));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item("pelunox-quit", "Quit PeluNox", handlers.quit));
    // Where no tray host listens on the session bus, the indicator falls
    // back to a status icon, which looks for the icon's folder in the icon
    // theme's search path and, when the folder is not there yet, reads past
    // the end of that list before it adds it (libayatana-appindicator 0.5):
    // a crash, or garbage compared as folder names. With the folder in the
    // list already, it stops where it finds it.
    const std::string folder = std::filesystem::absolute(icon_dir).string();
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AppIndicator* indicator = app_indicator_new_with_path("pelunox-tray", "pelunox-tray",
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!indicator)
        return fail("the tray icon could not be built");
    app_indicator_set_title(indicator, "PeluNox");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Held for the life of the process.
    (void)indicator;
    return ok();
}

}  // namespace pelunox::desktop
