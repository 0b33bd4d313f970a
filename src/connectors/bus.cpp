#include "connectors/bus.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::connectors {

namespace asio = boost::asio;

struct InboundReceiver::Doorbell {
    explicit Doorbell(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code, InboundItem)> channel;
};

InboundReceiver& InboundReceiver::operator=(InboundReceiver&& other) noexcept
{
    if (this != &other) {
        bell_.reset();
        if (box_)
            box_->close_receiver();
        box_ = std::move(other.box_);
        bell_ = std::move(other.bell_);
    }
    return *this;
}

InboundReceiver::~InboundReceiver()
{
    // The bell goes first: closing rings a waiting waiter, which must then
    // find nothing to ring.
    bell_.reset();
    if (box_)
        box_->close_receiver();
}

std::optional<InboundItem> InboundReceiver::recv(std::optional<std::chrono::milliseconds> limit)
{
    if (!box_)
        return InboundItem(MailboxClosed{});
    return box_->recv(limit);
}

boost::asio::awaitable<InboundItem> InboundReceiver::next()
{
    if (!box_)
        co_return InboundItem(MailboxClosed{});
    if (!bell_)
        bell_ = std::make_shared<Doorbell>(co_await asio::this_coro::executor);
    std::shared_ptr<Doorbell> bell = bell_;
    // The mailbox rings at once when an item is ready, else when one comes.
    box_->wait([weak = std::weak_ptr<Doorbell>(bell)](InboundItem item) {
        if (auto ringing = weak.lock())
            ringing->channel.try_send(boost::system::error_code{}, std::move(item));
    });
    std::optional<InboundItem> ready;
    bell->channel.try_receive([&](boost::system::error_code, InboundItem item) { ready = std::move(item); });
    if (ready)
        co_return std::move(*ready);
    auto [ec, item] = co_await bell->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return InboundItem(MailboxClosed{});
    co_return std::move(item);
}

uint64_t InboundReceiver::missed() const { return box_ ? box_->lost() : 0; }

void InboundBus::publish(InboundEvent event)
{
    broadcast_.publish(std::make_shared<const InboundEvent>(std::move(event)));
}

InboundReceiver InboundBus::subscribe() { return InboundReceiver(broadcast_.subscribe()); }

}  // namespace pelunox::connectors
