#include "computer_use_uia/atspi.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "loadable/once.hpp"

namespace pelunox::computer_use_uia {

namespace {

constexpr loadable::Provider kProviders[] = {{"libatspi.so.0", "libatspi2.0-0"},
                                             {"libglib-2.0.so.0", "libglib2.0-0"},
                                             {"libgobject-2.0.so.0", "libglib2.0-0"}};

Result<void> bind_all(Atspi& a)
{
    TRY(loadable::bind_library("the AT-SPI client library", "libatspi.so.0", kProviders, [&](loadable::Binder& b) {
        b(a.atspi_init, "atspi_init");
        b(a.atspi_set_main_context, "atspi_set_main_context");
        b(a.atspi_get_desktop, "atspi_get_desktop");
        b(a.atspi_accessible_get_child_count, "atspi_accessible_get_child_count");
        b(a.atspi_accessible_get_child_at_index, "atspi_accessible_get_child_at_index");
        b(a.atspi_accessible_get_name, "atspi_accessible_get_name");
        b(a.atspi_accessible_get_role, "atspi_accessible_get_role");
        b(a.atspi_accessible_get_process_id, "atspi_accessible_get_process_id");
        b(a.atspi_accessible_get_accessible_id, "atspi_accessible_get_accessible_id");
        b(a.atspi_accessible_get_state_set, "atspi_accessible_get_state_set");
        b(a.atspi_state_set_contains, "atspi_state_set_contains");
        b(a.atspi_accessible_get_text_iface, "atspi_accessible_get_text_iface");
        b(a.atspi_text_get_text, "atspi_text_get_text");
        b(a.atspi_accessible_get_component_iface, "atspi_accessible_get_component_iface");
        b(a.atspi_component_get_extents, "atspi_component_get_extents");
        b(a.atspi_component_grab_focus, "atspi_component_grab_focus");
        b(a.atspi_accessible_get_action_iface, "atspi_accessible_get_action_iface");
        b(a.atspi_action_get_n_actions, "atspi_action_get_n_actions");
        b(a.atspi_action_get_action_name, "atspi_action_get_action_name");
        b(a.atspi_action_do_action, "atspi_action_do_action");
        b(a.atspi_accessible_get_value_iface, "atspi_accessible_get_value_iface");
        b(a.atspi_value_get_current_value, "atspi_value_get_current_value");
        b(a.atspi_value_set_current_value, "atspi_value_set_current_value");
        b(a.atspi_accessible_get_editable_text_iface, "atspi_accessible_get_editable_text_iface");
        b(a.atspi_editable_text_set_text_contents, "atspi_editable_text_set_text_contents");
    }));
    TRY(loadable::bind_library("the GLib library", "libglib-2.0.so.0", kProviders, [&](loadable::Binder& g) {
        g(a.g_free, "g_free");
        g(a.g_error_free, "g_error_free");
        g(a.g_main_context_new, "g_main_context_new");
    }));
    return loadable::bind_library("the GObject library", "libgobject-2.0.so.0", kProviders, [&](loadable::Binder& o) {
        o(a.g_object_unref, "g_object_unref");
        o(a.object_ref, "g_object_ref");
    });
}

}  // namespace

Result<const Atspi*> atspi() { return loadable::once<Atspi>(bind_all); }

std::mutex& lock()
{
    // The process has one accessibility connection; calls on it go one at a time.
    static std::mutex mu;
    return mu;
}

Result<Ref<AtspiAccessible>> desktop()
{
    auto bound = atspi();
    if (!bound)
        return fail("UIA init failed: " + bound.error().message());
    const Atspi* a = *bound;
    // The connection is made once; what it needs is checked every time, so
    // a missing display is reported and not hidden by an earlier success.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return fail("UIA init failed: no display (DISPLAY is not set)");
    // The accessibility library is started once for the process.
    static int started = -1;
    if (started < 0) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
        if ((!bus || !*bus) && (!a11y || !*a11y))
            return fail("UIA init failed: no accessibility bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        started = a->atspi_init();
        // libatspi hands the bus to the default main context, which the
        // desktop role's toolkit runs on its own thread: its signal handlers
        // would then run there, beside the calls made here. A context of its
        // own that nobody runs keeps every libatspi call on the thread that
        // holds lock().
        if (started == 0)
            a->atspi_set_main_context(a->g_main_context_new());
    }
    if (started != 0 && started != 1)
        return fail(fmt::format("UIA init failed: cannot connect to the accessibility bus (atspi_init {})", started));
    Ref<AtspiAccessible> root(a->atspi_get_desktop(0));
    if (!root)
        return fail("UIA init failed: the accessibility registry gave no desktop");
    // Without a main loop of its own libatspi caches nothing: every
    // property is asked anew. (A cache mask without the states would make
    // its own signal handlers call the bus from inside dispatch and hang.)
    return root;
}

std::string take(gchar* s)
{
    if (!s)
        return {};
    std::string out(s);
    if (auto a = atspi(); a && *a)
        (*a)->g_free(s);
    return out;
}

std::string take(GError* e)
{
    if (!e)
        return {};
    std::string out = e->message ? e->message : "unknown AT-SPI error";
    if (auto a = atspi(); a && *a)
        (*a)->g_error_free(e);
    return out;
}

}  // namespace pelunox::computer_use_uia
