#pragma once
// The receiving side of one event queue: a list of events behind a mutex with
// at most one waiting reader. Senders never wait: a queue with a capacity drops
// its oldest events when it is full (a lagging reader skips them), and an
// unbounded one just grows. Either side can close the queue: the sender's
// close ends the stream after the events already queued, the reader's close
// tells senders that nobody listens any more.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "events/event.hpp"

namespace pelunox::events {

using EventPtr = std::shared_ptr<const Event>;

class Mailbox {
public:
    static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

    explicit Mailbox(std::size_t capacity = kUnbounded) : capacity_(capacity) {}

    // Queues an event. Returns false (and drops it) when the reader is gone or
    // the sender side was closed.
    bool push(EventPtr e);

    // No more events will come; the reader gets the queued ones, then the end.
    void close_sender();
    // The reader is gone; queued events are dropped and later pushes refused.
    void close_receiver();

    bool receiver_gone() const;

    // The next event, or nothing when none is queued.
    EventPtr try_pop();
    // True once the sender side is closed and every queued event was taken,
    // or the reader side is closed.
    bool ended() const;

    // Events dropped because the queue was full.
    std::size_t lost() const;

    // Hands the next event to `waiter`, at once when one is queued, else when
    // one arrives. The end of the stream is handed over as a null pointer.
    // At most one waiter at a time.
    using Waiter = std::move_only_function<void(EventPtr)>;
    void wait(Waiter waiter);

private:
    bool ended_locked() const { return receiver_closed_ || (sender_closed_ && items_.empty()); }

    mutable std::mutex mu_;
    std::deque<EventPtr> items_;
    std::size_t capacity_;
    std::size_t lost_ = 0;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    std::optional<Waiter> waiter_;
};

}  // namespace pelunox::events
