/*
 * Hands each queued notification to one of the competing subscribers, through a shared deque and a
 * bounded channel per subscriber. Producers push under the mutex and then ring a bell; a
 * forwarding coroutine per subscription takes items one at a time and sends them into its channel,
 * from which the stream's reader receives them. Ending the queue lets what is already queued drain
 * before takers see the end.
 */
#include "mcp/notification_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace pelunox::mcp {

namespace asio = boost::asio;

using BellChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using ItemChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<Json>)>;

// Capacity 1 is enough because a ring carries no data: it only says that the queue's state may
// have changed.
struct NotificationQueue::Bell : BellChannel {
    explicit Bell(const asio::any_io_executor& ex) : BellChannel(ex, 1) {}
};

struct NotificationStream::Channel : ItemChannel {
    Channel(const asio::any_io_executor& ex, std::size_t capacity) : ItemChannel(ex, capacity) {}
};

NotificationQueue::NotificationQueue(asio::any_io_executor executor)
    : turn_(executor),
      bell_(std::make_unique<Bell>(executor))
{}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::push(Json notification)
{
    {
        std::lock_guard lock(mu_);
        if (ended_)
            return;
        items_.push_back(std::move(notification));
        // With nobody subscribed the oldest items go first; with a subscriber the deque has no
        // bound here.
        if (subscribers_.load() == 0)
            while (items_.size() > kUnsubscribedLimit)
                items_.pop_front();
    }
    // A refused ring is harmless, since one is already stored. After three pushes with no taker
    // waiting, one ring is stored and two are refused; take() still pops all three, because it
    // looks at the deque before it waits, and the leftover ring merely costs one extra loop.
    bell_->try_send(boost::system::error_code{});
}

void NotificationQueue::end()
{
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    bell_->try_send(boost::system::error_code{});
}

size_t NotificationQueue::size() const
{
    std::lock_guard lock(mu_);
    return items_.size();
}

// Returns an undelivered item to the front, even after end(), so that the next take() gets it
// first.
void NotificationQueue::put_back(Json notification)
{
    {
        std::lock_guard lock(mu_);
        items_.push_front(std::move(notification));
    }
    bell_->try_send(boost::system::error_code{});
}

asio::awaitable<std::optional<Json>> NotificationQueue::take()
{
    while (true) {
        {
            std::lock_guard lock(mu_);
            if (!items_.empty()) {
                Json item = std::move(items_.front());
                items_.pop_front();
                co_return item;
            }
            // Checked only once the deque is empty, so items pushed before end() are still handed
            // out.
            if (ended_)
                co_return std::nullopt;
        }
        auto [ec] = co_await bell_->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return std::nullopt;
    }
}

NotificationStream::~NotificationStream()
{
    // The forwarder holds its own reference to the channel, so only closing it tells the forwarder
    // that the reader has gone.
    if (channel_)
        channel_->close();
}

asio::awaitable<std::optional<Result<Json>>> NotificationStream::next()
{
    if (ended_)
        co_return std::nullopt;
    auto [ec, item] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        // A reader that stopped waiting (cancelled) may ask again later.
        ended_ = ec != asio::error::operation_aborted && ec != asio::experimental::error::channel_cancelled;
        co_return std::nullopt;
    }
    co_return std::move(item);
}

namespace {

asio::awaitable<void> forward_notifications(std::shared_ptr<NotificationQueue> queue,
                                            std::shared_ptr<NotificationStream::Channel> channel)
{
    while (channel->is_open()) {
        std::optional<Json> item;
        {
            // The turn covers only the take: a subscriber whose channel is full waits in the send
            // without keeping others from the queue.
            auto guard = co_await queue->turn().lock();
            item = co_await queue->take();
        }
        if (!item) {
            // Closing would drop what the channel still holds: the end goes
            // in as an item of its own.
            co_await channel->async_send(asio::error::eof, Result<Json>{}, asio::as_tuple(asio::use_awaitable));
            break;
        }
        // The send consumes the item even when it fails, so a copy is kept for put_back.
        Json copy = *item;
        auto [ec] = co_await channel->async_send(boost::system::error_code{}, Result<Json>(std::move(*item)),
                                                 asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // The subscriber left while this one was taken for it.
            queue->put_back(std::move(copy));
            break;
        }
    }
    queue->subscriber_removed();
}

}  // namespace

NotificationStream subscribe(const std::shared_ptr<NotificationQueue>& queue, asio::any_io_executor executor)
{
    auto channel = std::make_shared<NotificationStream::Channel>(executor, NotificationStream::kCapacity);
    // Counted before the coroutine starts, so pushes in between are no longer trimmed; the
    // forwarder takes the count back when it leaves its loop.
    queue->subscriber_added();
    asio::co_spawn(executor, forward_notifications(queue, channel), asio::detached);
    return NotificationStream(channel);
}

}  // namespace pelunox::mcp
