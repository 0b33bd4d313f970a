#include "connectors/bus.hpp"

#include <utility>

#include "core/async.hpp"

namespace pelunox::connectors {

InboundReceiver& InboundReceiver::operator=(InboundReceiver&& other) noexcept
{
    if (this != &other) {
        if (box_)
            box_->close_receiver();
        box_ = std::move(other.box_);
    }
    return *this;
}

InboundReceiver::~InboundReceiver()
{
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
    // Keep the mailbox alive for the wait even if the receiver is moved away.
    auto box = box_;
    co_return co_await pelunox::receive(*box);
}

uint64_t InboundReceiver::missed() const { return box_ ? box_->lost() : 0; }

void InboundBus::publish(InboundEvent event)
{
    broadcast_.publish(std::make_shared<const InboundEvent>(std::move(event)));
}

InboundReceiver InboundBus::subscribe() { return InboundReceiver(broadcast_.subscribe()); }

}  // namespace pelunox::connectors
