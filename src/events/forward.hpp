#pragma once
// Forward declarations of the event bus module.

namespace pelunox::events {

struct Event;
class EventBus;
class Receiver;

}  // namespace pelunox::events
