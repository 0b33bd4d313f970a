#include "connectors/bus.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::connectors {

namespace asio = boost::asio;

using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What the mailbox rings for an awaiting receiver: the items wait in `rung`,
// and the wait in progress, if any, is woken through its own channel. That
// channel lives in the waiting coroutine and is gone when the wait is, so no
// Asio object outlives the event loop it was made on, and an item never
// depends on a channel's state.
struct InboundReceiver::Doorbell {
    void ring(InboundItem item)
    {
        std::lock_guard lock(mu);
        rung.push_back(std::move(item));
        // Completions are posted, never run here; a wake-up already pending
        // makes this one fail harmlessly.
        if (wake)
            wake->try_send(boost::system::error_code{});
    }
    std::optional<InboundItem> take()
    {
        std::lock_guard lock(mu);
        if (rung.empty())
            return std::nullopt;
        InboundItem item = std::move(rung.front());
        rung.pop_front();
        return item;
    }
    void set_wake(Wake* w)
    {
        std::lock_guard lock(mu);
        wake = w;
    }

    std::mutex mu;
    std::deque<InboundItem> rung;
    Wake* wake = nullptr;
};

// The events a receiver lost, kept until its reader takes them; past
// `capacity` of them only the count in the mailbox remains.
struct InboundReceiver::DropShelf {
    void keep(InboundEventPtr event)
    {
        std::lock_guard lock(mu);
        if (events.size() < capacity)
            events.push_back(std::move(event));
    }

    std::mutex mu;
    std::vector<InboundEventPtr> events;
    std::size_t capacity = 0;
};

// The broadcast and what it holds back for the pacing receiver. Held events
// go out oldest first, and only while that receiver has room: so the
// order every receiver sees is the order of publication.
struct InboundReceiver::Feed {
    explicit Feed(std::size_t capacity) : broadcast(capacity) {}

    size_t publish(InboundEventPtr event)
    {
        std::lock_guard lock(mu);
        if (held.empty() && has_room_locked())
            return broadcast.publish(event);
        held.push_back(std::move(event));
        release_locked();
        return broadcast.receivers();
    }
    void release()
    {
        std::lock_guard lock(mu);
        release_locked();
    }
    void release_locked()
    {
        while (!held.empty() && has_room_locked()) {
            broadcast.publish(held.front());
            held.pop_front();
        }
    }
    bool has_room_locked() const
    {
        auto box = paced.lock();
        return !box || box->receiver_gone() || box->size() < room;
    }

    Broadcast<InboundEventPtr> broadcast;
    mutable std::mutex mu;
    std::deque<InboundEventPtr> held;
    std::weak_ptr<Mailbox<InboundEventPtr>> paced;
    std::size_t room = InboundBus::kPaceRoom;  // what the pacing receiver may hold
};

namespace {

// Unhooks a wait's wake-up channel before the channel goes (declared after
// it in the waiting coroutine).
struct WakeHook {
    std::shared_ptr<InboundReceiver::Doorbell>& bell;
    ~WakeHook() { bell->set_wake(nullptr); }
};

}  // namespace

InboundReceiver& InboundReceiver::operator=(InboundReceiver&& other) noexcept
{
    if (this != &other) {
        bell_.reset();
        if (box_)
            box_->close_receiver();
        // A closed pacing receiver holds nothing back any more.
        taken();
        box_ = std::move(other.box_);
        bell_ = std::move(other.bell_);
        shelf_ = std::move(other.shelf_);
        feed_ = std::move(other.feed_);
    }
    return *this;
}

InboundReceiver::~InboundReceiver()
{
    // Dropped before closing: what closing rings is of no use to anybody.
    bell_.reset();
    if (box_)
        box_->close_receiver();
    taken();
}

void InboundReceiver::taken() const
{
    if (auto feed = feed_.lock())
        feed->release();
}

std::optional<InboundItem> InboundReceiver::recv(std::optional<std::chrono::milliseconds> limit)
{
    if (!box_)
        return InboundItem(MailboxClosed{});
    auto item = box_->recv(limit);
    if (item)
        taken();
    return item;
}

boost::asio::awaitable<InboundItem> InboundReceiver::next()
{
    if (!box_)
        co_return InboundItem(MailboxClosed{});
    if (!bell_)
        bell_ = std::make_shared<Doorbell>();
    std::shared_ptr<Doorbell> bell = bell_;
    auto ring = [weak = std::weak_ptr<Doorbell>(bell)](InboundItem item) {
        if (auto ringing = weak.lock())
            ringing->ring(std::move(item));
    };
    while (true) {
        // An item rung for an earlier wait that was cancelled comes first.
        if (auto item = bell->take()) {
            taken();
            co_return std::move(*item);
        }
        // The mailbox rings at once when an item is ready, else when one
        // comes (replacing the waiter of a cancelled wait, if any).
        box_->wait(ring);
        if (auto item = bell->take()) {
            taken();
            co_return std::move(*item);
        }
        Wake wake(co_await asio::this_coro::executor, 1);
        WakeHook hook{bell};
        bell->set_wake(&wake);
        // Rung between the wait and the hook: nobody woke us.
        if (auto item = bell->take()) {
            taken();
            co_return std::move(*item);
        }
        // A cancelled wait throws, as Asio's own waits do; what is rung
        // later stays for the next call.
        co_await wake.async_receive(asio::use_awaitable);
    }
}

uint64_t InboundReceiver::missed() const { return box_ ? box_->lost() : 0; }

std::size_t InboundReceiver::backlog() const { return box_ ? box_->size() : 0; }

std::vector<InboundEventPtr> InboundReceiver::take_dropped()
{
    if (!shelf_)
        return {};
    std::lock_guard lock(shelf_->mu);
    return std::exchange(shelf_->events, {});
}

InboundBus::InboundBus() : feed_(std::make_shared<InboundReceiver::Feed>(kCapacity)) {}

InboundBus::~InboundBus()
{
    {
        std::lock_guard lock(feed_->mu);
        for (auto& event : feed_->held)
            feed_->broadcast.publish(event);
        feed_->held.clear();
    }
    feed_->broadcast.close();
}

size_t InboundBus::publish(InboundEvent event)
{
    return feed_->publish(std::make_shared<const InboundEvent>(std::move(event)));
}

InboundReceiver InboundBus::subscribe() { return InboundReceiver(feed_->broadcast.subscribe()); }

std::size_t InboundBus::held() const
{
    std::lock_guard lock(feed_->mu);
    return feed_->held.size();
}

InboundReceiver InboundBus::subscribe_keeping_drops(std::size_t capacity)
{
    auto shelf = std::make_shared<InboundReceiver::DropShelf>();
    shelf->capacity = capacity;
    auto keep = [weak = std::weak_ptr<InboundReceiver::DropShelf>(shelf)](InboundEventPtr event) {
        if (auto kept = weak.lock())
            kept->keep(std::move(event));
    };
    auto box = feed_->broadcast.subscribe(capacity, std::move(keep));
    {
        std::lock_guard lock(feed_->mu);
        feed_->paced = box;
        feed_->room = std::min(capacity, kPaceRoom);
    }
    return InboundReceiver(std::move(box), std::move(shelf), feed_);
}

}  // namespace pelunox::connectors
