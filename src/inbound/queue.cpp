#include "inbound/queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"

namespace pelunox::routing {

namespace asio = boost::asio;

struct InboundQueue::Lane {
    explicit Lane(const asio::any_io_executor& ex) : channel(ex, kChannelQueueCapacity) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code, connectors::InboundMessage)> channel;
};

namespace {

asio::awaitable<void> work(std::shared_ptr<InboundQueue::Lane> lane, InboundQueue::Dispatch dispatch)
{
    for (;;) {
        boost::system::error_code ec;
        auto message = co_await lane->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        std::string channel = message.channel_id;
        try {
            co_await dispatch(std::move(message));
        } catch (const std::exception& e) {
            // The next message of the channel still gets its turn.
            log::line("inbound", fmt::format("dispatch on channel '{}' failed: {}", channel, e.what()));
        }
    }
}

}  // namespace

InboundQueue::InboundQueue(asio::any_io_executor executor, Dispatch dispatch)
    : executor_(std::move(executor)), dispatch_(std::move(dispatch))
{
}

InboundQueue::~InboundQueue()
{
    std::lock_guard lock(mu_);
    for (auto& [_, lane] : lanes_)
        lane->channel.close();
}

Result<void> InboundQueue::enqueue(connectors::InboundMessage message)
{
    std::shared_ptr<Lane> lane;
    {
        std::lock_guard lock(mu_);
        auto it = lanes_.find(message.channel_id);
        if (it == lanes_.end()) {
            lane = std::make_shared<Lane>(executor_);
            lanes_.emplace(message.channel_id, lane);
            asio::co_spawn(executor_, work(lane, dispatch_), asio::detached);
        } else {
            lane = it->second;
        }
    }
    if (!lane->channel.is_open())
        return fail(std::string(kQueueClosed));
    if (!lane->channel.try_send(boost::system::error_code(), std::move(message)))
        return fail(std::string(lane->channel.is_open() ? kQueueFull : kQueueClosed));
    return ok();
}

bool InboundQueue::has_worker(const std::string& channel_id) const
{
    std::lock_guard lock(mu_);
    return lanes_.contains(channel_id);
}

}  // namespace pelunox::routing
