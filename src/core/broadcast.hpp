#pragma once
// A bounded broadcast: every receiver gets each item published after it
// subscribed. A receiver is a Mailbox with lag notices: one that falls more
// than `capacity` items behind loses the oldest ones and is told how many on
// its next receive; after close() receivers drain what they hold and are
// then told the stream has ended. Publishers never wait. Items are shared,
// so make them immutable (std::shared_ptr<const T>).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/mailbox.hpp"

namespace pelunox {

template <typename T>
class Broadcast {
public:
    using Receiver = Mailbox<T>;

    explicit Broadcast(size_t capacity) : capacity_(capacity) {}

    // A receiver of everything published from now on (closed at once when
    // the broadcast already is). One with a capacity and an overflow
    // handler of its own is handed each item it loses by falling behind.
    std::shared_ptr<Receiver> subscribe() { return subscribe(capacity_, {}); }
    std::shared_ptr<Receiver> subscribe(size_t capacity, typename Receiver::Overflow overflow)
    {
        auto r = std::make_shared<Receiver>(capacity, LagNotices::On, std::move(overflow));
        std::lock_guard lock(mutex_);
        if (closed_)
            r->close_sender();
        else
            receivers_.push_back(r);
        return r;
    }

    // Hands the item to every live receiver; receivers that are gone are
    // forgotten. The number of receivers that took it.
    size_t publish(const T& item)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(receivers_, [](const std::weak_ptr<Receiver>& w) { return w.expired(); });
        size_t taken = 0;
        for (const auto& weak : receivers_)
            if (auto r = weak.lock()) {
                r->push(item);
                ++taken;
            }
        return taken;
    }

    // The receivers still listening.
    size_t receivers()
    {
        std::lock_guard lock(mutex_);
        std::erase_if(receivers_, [](const std::weak_ptr<Receiver>& w) { return w.expired(); });
        return receivers_.size();
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& weak : receivers_)
            if (auto r = weak.lock())
                r->close_sender();
        receivers_.clear();
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Receiver>> receivers_;
    bool closed_ = false;
};

}  // namespace pelunox
