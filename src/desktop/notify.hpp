#pragma once
// Desktop notifications through the session's notification service
// (libnotify over D-Bus).

#include <string>

namespace pelunox::desktop {

// Shows one notification (title as summary, body as text) from a detached
// thread and returns at once. A failure prints
// "pelunox: notification failed: {error}".
void notify_os(std::string title, std::string body);

}  // namespace pelunox::desktop
