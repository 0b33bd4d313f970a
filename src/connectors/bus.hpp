#pragma once
// The inbound bus: every runtime that receives something from outside (a
// Telegram long poll, a Secretary app watcher, a web-app network session, a
// relay-bridge entry, a plugin through the plugin host) publishes it here,
// and every receiver sees each event published after it subscribed, in
// publication order.
//
// Built on the core Broadcast: each receiver has room for the last 256
// events; one that falls further behind loses the oldest and is told how
// many on its next receive, then goes on with the oldest event still held.
// The receiver that keeps its drops (the router's) paces the bus instead:
// while it holds kPaceRoom events not yet taken, what is published waits in
// the bus, in order, and goes out as that receiver takes events, so a
// reader busy with a large backlog (the journal replayed after a restart)
// holds the producers' events back rather than losing them. Publishing
// never blocks and may happen on any thread; an event published while
// nobody listens is dropped. Events are shared between receivers as
// immutable values.
//
//   auto rx = bus.subscribe();                  // before any producer starts
//   bus.publish(InboundEvent::message(msg));
//   auto item = co_await rx.next();             // or rx.recv() on a plain thread
//   if (auto* lag = std::get_if<MailboxLagged>(&item)) ...

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connectors/identity.hpp"
#include "core/awaitable.hpp"
#include "core/broadcast.hpp"

namespace pelunox::connectors {

// Platform message ids of one conversation that their author deleted; the
// router withdraws those still waiting to be handled.
struct InboundDelete {
    std::string channel_id;
    std::string peer;
    std::vector<std::string> message_ids;
};

// One item of the bus: a received message or a deletion.
struct InboundEvent {
    using Message = InboundMessage;
    using Delete = InboundDelete;

    std::variant<Message, Delete> value;

    static InboundEvent message(InboundMessage m) { return {std::move(m)}; }
    static InboundEvent deletion(InboundDelete d) { return {std::move(d)}; }

    const InboundMessage* as_message() const { return std::get_if<Message>(&value); }
    const InboundDelete* as_delete() const { return std::get_if<Delete>(&value); }
};

using InboundEventPtr = std::shared_ptr<const InboundEvent>;

// An event, a lag notice (how many events were missed), or the end of the
// bus (it was closed, which happens only when its manager goes).
using InboundItem = Mailbox<InboundEventPtr>::Item;

// The receiving end of the bus. Dropping it unsubscribes.
//
// An awaiting receiver waits on an Asio channel made for that wait, which
// the bus only rings: the wait belongs to the event loop, so a loop that
// goes away with a receiver still waiting drops the wait (and the
// coroutine) like any other, and the bus never reaches into a loop that is
// gone.
class InboundReceiver {
public:
    // Where a receiver that keeps its drops leaves them (bus.cpp).
    struct DropShelf;

    InboundReceiver() = default;
    // The bus's side of the pacing (bus.cpp).
    struct Feed;

    explicit InboundReceiver(std::shared_ptr<Mailbox<InboundEventPtr>> box,
                             std::shared_ptr<DropShelf> shelf = nullptr, std::weak_ptr<Feed> feed = {})
        : box_(std::move(box)), shelf_(std::move(shelf)), feed_(std::move(feed))
    {
    }
    InboundReceiver(InboundReceiver&&) noexcept = default;
    InboundReceiver& operator=(InboundReceiver&& other) noexcept;
    InboundReceiver(const InboundReceiver&) = delete;
    InboundReceiver& operator=(const InboundReceiver&) = delete;
    ~InboundReceiver();

    // Blocks the calling thread for the next item; nothing when `limit`
    // passes first. Never call it on an I/O thread.
    std::optional<InboundItem> recv(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // The next item without holding a thread. One waiter at a time; a
    // cancelled wait throws (operation_aborted) and loses nothing.
    Awaitable<InboundItem> next();
    // Events this receiver lost by falling behind, since it subscribed.
    uint64_t missed() const;
    // Events waiting for this receiver, not yet taken.
    std::size_t backlog() const;
    // The events lost since the last call, oldest first, when the receiver
    // keeps them (subscribe_keeping_drops); empty otherwise.
    std::vector<InboundEventPtr> take_dropped();

    explicit operator bool() const { return box_ != nullptr; }

    // Where the bus leaves items for an awaiting receiver (bus.cpp).
    struct Doorbell;

private:
    // Lets the events the bus held back go out once this receiver took one.
    void taken() const;

    std::shared_ptr<Mailbox<InboundEventPtr>> box_;
    // Made by the first wait.
    std::shared_ptr<Doorbell> bell_;
    std::shared_ptr<DropShelf> shelf_;
    std::weak_ptr<Feed> feed_;  // set for the receiver that paces the bus
};

class InboundBus {
public:
    static constexpr std::size_t kCapacity = 256;
    // Events the pacing receiver may hold before the bus holds back.
    static constexpr std::size_t kPaceRoom = 256;

    InboundBus();
    InboundBus(const InboundBus&) = delete;
    InboundBus& operator=(const InboundBus&) = delete;
    // What was held back goes out; receivers drain what they hold and are
    // then told the bus has ended.
    ~InboundBus();

    // The number of receivers that took the event, or that will once the
    // pacing receiver has room for it.
    size_t publish(InboundEvent event);
    InboundReceiver subscribe();
    // A receiver with room for `capacity` events that paces the bus (the
    // latest one made does), and keeps the events it still loses by falling
    // behind (up to `capacity` of them, counted beyond) for its reader to
    // take with take_dropped() after the lag notice, so that no event goes
    // without a record.
    InboundReceiver subscribe_keeping_drops(std::size_t capacity);
    // Events published and held back for the pacing receiver.
    std::size_t held() const;

private:
    std::shared_ptr<InboundReceiver::Feed> feed_;
};

}  // namespace pelunox::connectors
