#pragma once
// The in-process event bus. A publisher addresses an event to one target (a
// session or a team-room id), whose open streams receive it, or to the global
// channel behind the all-events stream. Events of the types listed in
// GLOBAL_EVENT_TYPES that are addressed to a target also go to the global
// channel.
//
// A per-target queue is unbounded unless its subscriber gives a capacity; the
// global channel keeps the newest 256 events for each listener. A listener
// that falls behind a bounded queue loses the oldest events (and can see that
// it did), so a publisher never waits for anybody. Publishing never fails.
//
// The bus lives in app::AppState (`app::AppState::events`); the operations below take it
// by reference. They never suspend, so they can be called from coroutines and
// plain threads alike.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "events/event.hpp"
#include "events/mailbox.hpp"

namespace pelunox::events {

// The 39 types that `emit` relays to the global channel (exact, case-sensitive).
extern const std::array<std::string_view, 39> GLOBAL_EVENT_TYPES;
bool is_global_type(std::string_view type);

// Capacity of the global channel per listener.
inline constexpr std::size_t kGlobalCapacity = 256;

// Target id under which the recorder files events of the global channel.
inline constexpr std::string_view kGlobalTarget = "__global";

// The per-target queues of a bus (bus.cpp).
struct Targets;

// The receiving end of one queue. Dropping it (or calling close) closes the
// queue and takes it off its target, so a target that gets no more events
// keeps nothing of a stream that has ended.
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Mailbox> box) : box_(std::move(box)) {}
    Receiver(std::shared_ptr<Mailbox> box, std::weak_ptr<Targets> targets, std::string target)
        : box_(std::move(box)),
          targets_(std::move(targets)),
          target_(std::move(target))
    {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept
    {
        if (this != &o) {
            close();
            box_ = std::move(o.box_);
            targets_ = std::move(o.targets_);
            target_ = std::move(o.target_);
        }
        return *this;
    }
    ~Receiver() { close(); }
    void close();
    // The next queued event without waiting, or null.
    EventPtr try_next() { return box_ ? box_->try_pop().value_or(nullptr) : nullptr; }
    bool ended() const { return !box_ || box_->ended(); }
    // Events this receiver lost by lagging (bounded queues only).
    std::size_t lost() const { return box_ ? box_->lost() : 0; }
    const std::shared_ptr<Mailbox>& mailbox() const { return box_; }

private:
    std::shared_ptr<Mailbox> box_;
    // Where a target's queue is listed (none for a global listener).
    std::weak_ptr<Targets> targets_;
    std::string target_;
};

class EventBus {
public:
    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Every event is handed to the recorder before delivery (the stream
    // capture of the debug tools installs one); events of the global channel
    // once more under the target "__global". None is installed by default.
    // Setting another (or none) waits for the calls of the old one that
    // other threads are making.
    using Recorder = std::function<void(std::string_view target, std::string_view type, const Json& data)>;
    void set_recorder(Recorder recorder);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// A new queue for the target's events. With a capacity, the queue keeps the
// newest `capacity` events and counts the ones it dropped (Receiver::lost).
Receiver subscribe(EventBus& bus, const std::string& target, std::size_t capacity = Mailbox::kUnbounded);
// Ends every stream of the target: its queues are closed after what they hold.
void unsubscribe(EventBus& bus, std::string_view target);
// Ends every stream of every target and every global listener, as the bus's
// own end does: for an owner that must see its readers finish while the
// loops they resume on still run.
void end_streams(EventBus& bus);
// A new listener of the global channel (the newest 256 events are kept).
Receiver subscribe_global(EventBus& bus);

void emit(EventBus& bus, std::string_view target, std::string_view type, Json data);
void emit_global(EventBus& bus, std::string_view type, Json data);
// emit_global without handing the event to the recorder: for notices that
// the stream capture does not keep.
void broadcast_global(EventBus& bus, std::string_view type, Json data);
// "message.part" with {"message_id": id, "part": part}.
void emit_message_part(EventBus& bus, std::string_view target, std::string_view message_id, Json part);
// "message.updated" with {"message_id": id, "content": content}.
void emit_message_update(EventBus& bus, std::string_view target, std::string_view message_id,
                         std::string_view content);

// Number of targets that have an entry (for tests and diagnostics).
std::size_t target_count(EventBus& bus);

}  // namespace pelunox::events
