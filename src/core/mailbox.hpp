#pragma once
// The receiving side of one queue of a broadcast or a bus: items behind a
// mutex, taken by one reader at a time, either blocking (recv) or through a
// handler (wait; core/async.hpp's async_receive wraps it for coroutines).
//
// Senders never wait. A queue with a capacity drops its oldest item when it
// is full and counts it (lost); with lag notices on, the reader is told how
// many it missed before its next item, and an overflow handler, when one is
// given, gets each dropped item itself (on the sending thread, outside the
// lock) so that its owner can account for it. Either side can close the queue: the
// sender's close ends the stream after the items already queued, the
// reader's close drops them and tells senders that nobody listens any more.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace pelunox {

struct MailboxLagged {
    uint64_t missed = 0;
};
struct MailboxClosed {};

enum class LagNotices { Off, On };

template <typename T>
class Mailbox {
public:
    static constexpr size_t kUnbounded = static_cast<size_t>(-1);

    // An item, a lag notice, or the end of the stream.
    using Item = std::variant<T, MailboxLagged, MailboxClosed>;
    using Waiter = std::move_only_function<void(Item)>;

    using Overflow = std::function<void(T)>;

    explicit Mailbox(size_t capacity = kUnbounded, LagNotices notices = LagNotices::Off, Overflow overflow = {})
        : capacity_(capacity), notices_(notices), overflow_(std::move(overflow))
    {
    }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Queues an item, or hands it to a waiting reader. Returns false (and
    // drops it) when the reader is gone or the sender side was closed.
    bool push(T item)
    {
        std::optional<Waiter> waiter;
        std::optional<T> dropped;
        {
            std::lock_guard lock(mu_);
            if (receiver_closed_ || sender_closed_)
                return false;
            if (waiter_) {
                waiter = std::exchange(waiter_, std::nullopt);
            } else {
                items_.push_back(std::move(item));
                if (items_.size() > capacity_) {
                    if (overflow_)
                        dropped.emplace(std::move(items_.front()));
                    items_.pop_front();
                    ++lost_;
                    if (notices_ == LagNotices::On)
                        ++unreported_;
                }
            }
        }
        if (waiter)
            (*waiter)(Item(std::in_place_index<0>, std::move(item)));
        else
            cv_.notify_one();
        if (dropped)
            overflow_(std::move(*dropped));
        return true;
    }

    // No more items will come; the reader gets the queued ones, then the end.
    void close_sender() { close(false); }
    // The reader is gone; queued items are dropped and later pushes refused.
    void close_receiver() { close(true); }

    bool receiver_gone() const
    {
        std::lock_guard lock(mu_);
        return receiver_closed_;
    }

    // True once the sender side is closed and every queued item was taken,
    // or the reader side is closed.
    bool ended() const
    {
        std::lock_guard lock(mu_);
        return ended_locked();
    }

    // Items queued and not yet taken.
    size_t size() const
    {
        std::lock_guard lock(mu_);
        return items_.size();
    }

    // Items dropped because the queue was full, since it was made.
    uint64_t lost() const
    {
        std::lock_guard lock(mu_);
        return lost_;
    }

    // The next queued item without waiting (lag notices are left for recv).
    std::optional<T> try_pop()
    {
        std::lock_guard lock(mu_);
        if (receiver_closed_ || items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // The next item, lag notice or end; nothing when `limit` passes first
    // (no limit: waits as long as it takes).
    std::optional<Item> recv(std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        std::unique_lock lock(mu_);
        auto ready = [&] { return unreported_ > 0 || ended_locked() || !items_.empty(); };
        if (limit) {
            if (!cv_.wait_for(lock, *limit, ready))
                return std::nullopt;
        } else {
            cv_.wait(lock, ready);
        }
        return take_ready_locked();
    }

    // Hands the next item, lag notice or end to `waiter`: at once when one is
    // ready, else when it comes (on the pushing or closing thread). At most
    // one waiter at a time, and not beside a blocking recv.
    void wait(Waiter waiter)
    {
        std::optional<Item> ready;
        {
            std::lock_guard lock(mu_);
            ready = take_ready_locked();
            if (!ready) {
                waiter_ = std::move(waiter);
                return;
            }
        }
        waiter(std::move(*ready));
    }

private:
    bool ended_locked() const { return receiver_closed_ || (sender_closed_ && items_.empty()); }

    std::optional<Item> take_ready_locked()
    {
        if (unreported_ > 0 && !receiver_closed_)
            return Item(MailboxLagged{std::exchange(unreported_, 0)});
        if (!receiver_closed_ && !items_.empty()) {
            Item item(std::in_place_index<0>, std::move(items_.front()));
            items_.pop_front();
            return item;
        }
        if (ended_locked())
            return Item(MailboxClosed{});
        return std::nullopt;
    }

    void close(bool receiver)
    {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mu_);
            if (receiver) {
                receiver_closed_ = true;
                items_.clear();
            } else {
                sender_closed_ = true;
            }
            if (waiter_ && ended_locked())
                waiter = std::exchange(waiter_, std::nullopt);
        }
        if (waiter)
            (*waiter)(Item(MailboxClosed{}));
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
    const size_t capacity_;
    const LagNotices notices_;
    const Overflow overflow_;
    uint64_t lost_ = 0;
    uint64_t unreported_ = 0;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    std::optional<Waiter> waiter_;
};

}  // namespace pelunox
