#pragma once
// The server notifications of one session, waiting for subscribers, and the
// stream a subscriber reads them from.
//
// The queue is fed by the session's client handler and never makes it wait.
// While nobody subscribes it keeps only the newest kUnsubscribedLimit
// notifications. Each subscription runs one forwarding task that takes the
// next notification (holding the queue's turn lock while it waits) and puts
// it into the subscriber's channel of 100 items; subscribers therefore share
// the notifications, each going to exactly one of them. A notification taken
// for a subscriber that has gone meanwhile goes back to the queue's front.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::mcp {

class NotificationQueue {
public:
    static constexpr size_t kUnsubscribedLimit = 1000;

    explicit NotificationQueue(Executor executor);
    ~NotificationQueue();

    // Adds a notification; never waits. Ignored once the queue has ended.
    void push(Json notification);
    // The sending side is gone: waiting takers get the end once it is empty.
    void end();
    size_t size() const;

    // Takes the next notification, waiting for one; nothing at the end.
    // Only one taker at a time (the holder of turn()).
    Awaitable<std::optional<Json>> take();
    void put_back(Json notification);
    AsyncMutex& turn() { return turn_; }

    void subscriber_added() { ++subscribers_; }
    void subscriber_removed() { --subscribers_; }

private:
    mutable std::mutex mu_;
    std::deque<Json> items_;
    bool ended_ = false;
    std::atomic<int> subscribers_{0};
    AsyncMutex turn_;
    // Rung on every push and at the end; holds one ring.
    struct Bell;
    std::unique_ptr<Bell> bell_;
};

// What a subscriber reads: each item a notification (or an error, which
// this backend never sends); nothing once the session's notifications end
// (or when the wait was cancelled; the stream can be read again then).
class NotificationStream {
public:
    // A channel of the notifications (or errors) for this subscriber.
    struct Channel;
    static constexpr size_t kCapacity = 100;

    explicit NotificationStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    NotificationStream(NotificationStream&&) = default;
    NotificationStream& operator=(NotificationStream&&) = default;
    ~NotificationStream();

    Awaitable<std::optional<Result<Json>>> next();

private:
    std::shared_ptr<Channel> channel_;
    bool ended_ = false;
};

// Starts the forwarding task of one new subscription.
NotificationStream subscribe(const std::shared_ptr<NotificationQueue>& queue, Executor executor);

}  // namespace pelunox::mcp
