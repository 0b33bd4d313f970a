#pragma once
// The queue behind one event stream: the core Mailbox over shared events,
// without lag notices (a lagging reader skips the dropped events; lost()
// counts them).

#include <memory>

#include "core/mailbox.hpp"
#include "events/event.hpp"

namespace pelunox::events {

using EventPtr = std::shared_ptr<const Event>;
using Mailbox = pelunox::Mailbox<EventPtr>;

}  // namespace pelunox::events
