/*
 * Each call gives its two strings to a detached thread, which takes a lock shared by all calls,
 * connects to the notification service if needed, shows the message and logs a warning on failure.
 */
#include "desktop/notify.hpp"
#include "core/log_file.hpp"

#include <libnotify/notify.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace pelunox::desktop {

void notify_os(std::string title, std::string body)
{
    std::thread([title = std::move(title), body = std::move(body)] {
        // The process has one connection to the notification service.
        static std::mutex mu;
        std::lock_guard lock(mu);
        // Checked under the lock, so two first calls at once cannot both initialise the library.
        if (!notify_is_initted() && !notify_init("PeluNox")) {
            log::message_line("pelunox: notification failed: the notification service could not be reached\n",
                              log::Level::Warn, false);
            return;
        }
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            log::message_line(std::string("pelunox: notification failed: ") +
                                  (error ? error->message : "unknown error"),
                              log::Level::Warn, false);
            if (error)
                g_error_free(error);
        }
        // Gives back only this thread's reference; a notification already shown stays on screen.
        g_object_unref(n);
    }).detach();
}

}  // namespace pelunox::desktop
