#pragma once
// The AT-SPI2 and GLib functions the accessibility operations use, bound at
// first use from the system's libatspi, libgobject and libglib (the manager
// maps them only once an element operation runs). libatspi is not
// thread-safe: every use holds `lock()`.
//
//   auto a = TRY(computer_use_uia::atspi());
//   std::lock_guard hold(computer_use_uia::lock());
//   AtspiAccessible* desktop = a->atspi_get_desktop(0);

#include <atspi/atspi.h>

#include <mutex>
#include <string>

#include "core/error.hpp"

namespace pelunox::computer_use_uia {

struct Atspi {
    int (*atspi_init)();
    void (*atspi_set_main_context)(GMainContext*);
    AtspiAccessible* (*atspi_get_desktop)(gint);
    gint (*atspi_accessible_get_child_count)(AtspiAccessible*, GError**);
    AtspiAccessible* (*atspi_accessible_get_child_at_index)(AtspiAccessible*, gint, GError**);
    gchar* (*atspi_accessible_get_name)(AtspiAccessible*, GError**);
    AtspiRole (*atspi_accessible_get_role)(AtspiAccessible*, GError**);
    guint (*atspi_accessible_get_process_id)(AtspiAccessible*, GError**);
    gchar* (*atspi_accessible_get_accessible_id)(AtspiAccessible*, GError**);
    AtspiStateSet* (*atspi_accessible_get_state_set)(AtspiAccessible*);
    gboolean (*atspi_state_set_contains)(AtspiStateSet*, AtspiStateType);
    AtspiText* (*atspi_accessible_get_text_iface)(AtspiAccessible*);
    gchar* (*atspi_text_get_text)(AtspiText*, gint, gint, GError**);
    AtspiComponent* (*atspi_accessible_get_component_iface)(AtspiAccessible*);
    AtspiRect* (*atspi_component_get_extents)(AtspiComponent*, AtspiCoordType, GError**);
    gboolean (*atspi_component_grab_focus)(AtspiComponent*, GError**);
    AtspiAction* (*atspi_accessible_get_action_iface)(AtspiAccessible*);
    gint (*atspi_action_get_n_actions)(AtspiAction*, GError**);
    gchar* (*atspi_action_get_action_name)(AtspiAction*, gint, GError**);
    gboolean (*atspi_action_do_action)(AtspiAction*, gint, GError**);
    AtspiValue* (*atspi_accessible_get_value_iface)(AtspiAccessible*);
    gdouble (*atspi_value_get_current_value)(AtspiValue*, GError**);
    gboolean (*atspi_value_set_current_value)(AtspiValue*, gdouble, GError**);
    AtspiEditableText* (*atspi_accessible_get_editable_text_iface)(AtspiAccessible*);
    gboolean (*atspi_editable_text_set_text_contents)(AtspiEditableText*, const gchar*, GError**);
    // GLib and GObject
    void (*g_free)(gpointer);
    void (*g_error_free)(GError*);
    GMainContext* (*g_main_context_new)();
    void (*g_object_unref)(gpointer);
    gpointer (*object_ref)(gpointer);  // g_object_ref
};

// The bound table, or why it could not be bound (a missing library is named
// with its Debian package).
Result<const Atspi*> atspi();

// Held around every call into libatspi.
std::mutex& lock();

// A GObject reference released at the end of its scope.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        if (p_)
            if (auto a = atspi(); a && *a)
                (*a)->g_object_unref(p_);
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Connects to the accessibility bus once per process and gives the
// registry's desktop: "UIA init failed: {}" when there is no display, no
// session bus or no accessibility bus. Call with `lock()` held.
Result<Ref<AtspiAccessible>> desktop();

// Takes a GLib string: its text ("" for null), freed.
std::string take(gchar* s);
// Takes a GError: its message, freed; "" for null.
std::string take(GError* e);

}  // namespace pelunox::computer_use_uia
