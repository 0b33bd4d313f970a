#pragma once
// A bounded broadcast: every receiver gets each item published after it
// subscribed. A receiver that falls more than `capacity` items behind loses
// the oldest ones and is told how many on its next receive; after close()
// receivers drain what they hold and are then told the stream has ended.
// Publishers never wait. Items are shared, so make them immutable
// (std::shared_ptr<const T>).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace pelunox {

struct BroadcastLagged {
    uint64_t missed = 0;
};
struct BroadcastClosed {};

template <typename T>
class Broadcast {
public:
    class Receiver {
    public:
        using Item = std::variant<T, BroadcastLagged, BroadcastClosed>;

        // The next item, a lag notice or the closed notice; nothing when
        // `limit` passes first (no limit: waits).
        std::optional<Item> recv(std::optional<std::chrono::milliseconds> limit = std::nullopt)
        {
            std::unique_lock lock(mutex_);
            auto ready = [&] { return missed_ > 0 || !items_.empty() || closed_; };
            if (limit) {
                if (!cv_.wait_for(lock, *limit, ready))
                    return std::nullopt;
            } else {
                cv_.wait(lock, ready);
            }
            if (missed_ > 0)
                return Item(BroadcastLagged{std::exchange(missed_, 0)});
            if (!items_.empty()) {
                Item item(std::move(items_.front()));
                items_.pop_front();
                return item;
            }
            return Item(BroadcastClosed{});
        }

    private:
        friend class Broadcast;
        explicit Receiver(size_t capacity) : capacity_(capacity) {}

        void push(const T& item)
        {
            {
                std::lock_guard lock(mutex_);
                if (closed_)
                    return;
                if (items_.size() == capacity_) {
                    items_.pop_front();
                    ++missed_;
                }
                items_.push_back(item);
            }
            cv_.notify_one();
        }
        void close()
        {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            cv_.notify_all();
        }

        const size_t capacity_;
        std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<T> items_;
        uint64_t missed_ = 0;
        bool closed_ = false;
    };

    explicit Broadcast(size_t capacity) : capacity_(capacity) {}

    // A receiver of everything published from now on (closed at once when
    // the broadcast already is).
    std::shared_ptr<Receiver> subscribe()
    {
        std::shared_ptr<Receiver> r(new Receiver(capacity_));
        std::lock_guard lock(mutex_);
        if (closed_)
            r->close();
        else
            receivers_.push_back(r);
        return r;
    }

    // Hands the item to every live receiver; receivers that are gone are
    // forgotten.
    void publish(const T& item)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(receivers_, [](const std::weak_ptr<Receiver>& w) { return w.expired(); });
        for (const auto& weak : receivers_)
            if (auto r = weak.lock())
                r->push(item);
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& weak : receivers_)
            if (auto r = weak.lock())
                r->close();
        receivers_.clear();
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Receiver>> receivers_;
    bool closed_ = false;
};

}  // namespace pelunox
