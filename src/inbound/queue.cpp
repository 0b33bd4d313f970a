#include "inbound/queue.hpp"

#include <deque>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/log.hpp"

namespace pelunox::inbound {

namespace asio = boost::asio;
using connectors::InboundMessage;

// A conversation is "running" while one worker dispatches its messages;
// one with messages and no worker waits in `ready` for a free place.
struct InboundQueue::Lane {
    std::mutex mu;
    std::map<std::string, std::deque<InboundMessage>> waiting;  // by peer
    std::deque<std::string> ready;
    std::size_t running = 0;
    std::size_t queued = 0;
    bool closed = false;

    // The next message of a conversation taken for dispatch, or nothing
    // (and the conversation is no longer running). Called under `mu`.
    std::optional<InboundMessage> take_locked(const std::string& peer)
    {
        auto it = waiting.find(peer);
        if (it == waiting.end() || it->second.empty() || closed) {
            if (it != waiting.end())
                waiting.erase(it);
            return std::nullopt;
        }
        InboundMessage next = std::move(it->second.front());
        it->second.pop_front();
        --queued;
        return next;
    }
};

namespace {

using Lane = InboundQueue::Lane;

void start_ready(std::shared_ptr<Lane> lane, const asio::any_io_executor& ex, const InboundQueue::Dispatch& dispatch);

// Dispatches one conversation's messages in order until it has none left,
// then hands its place to the next conversation that waits.
asio::awaitable<void> work(std::shared_ptr<Lane> lane, asio::any_io_executor ex, InboundQueue::Dispatch dispatch,
                           std::string peer, InboundMessage first)
{
    std::optional<InboundMessage> message = std::move(first);
    while (message) {
        std::string channel = message->channel_id;
        try {
            co_await dispatch(std::move(*message));
        } catch (const std::exception& e) {
            // The next message of the conversation still gets its turn.
            log::line("inbound", fmt::format("dispatch on channel '{}' failed: {}", channel, e.what()));
        }
        std::lock_guard lock(lane->mu);
        message = lane->take_locked(peer);
        if (!message)
            --lane->running;
    }
    start_ready(lane, ex, dispatch);
}

void start_ready(std::shared_ptr<Lane> lane, const asio::any_io_executor& ex, const InboundQueue::Dispatch& dispatch)
{
    for (;;) {
        std::string peer;
        std::optional<InboundMessage> first;
        {
            std::lock_guard lock(lane->mu);
            if (lane->closed || lane->running >= kParallelConversations || lane->ready.empty())
                return;
            peer = std::move(lane->ready.front());
            lane->ready.pop_front();
            first = lane->take_locked(peer);
            if (!first)
                continue;
            ++lane->running;
        }
        asio::co_spawn(ex, work(lane, ex, dispatch, std::move(peer), std::move(*first)), asio::detached);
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
    for (auto& [_, lane] : lanes_) {
        std::lock_guard lane_lock(lane->mu);
        lane->closed = true;
    }
}

Result<void> InboundQueue::enqueue(InboundMessage message)
{
    std::shared_ptr<Lane> lane;
    {
        std::lock_guard lock(mu_);
        auto [it, made] = lanes_.try_emplace(message.channel_id);
        if (made)
            it->second = std::make_shared<Lane>();
        lane = it->second;
    }
    {
        std::lock_guard lock(lane->mu);
        if (lane->closed)
            return fail(std::string(kQueueClosed));
        if (lane->queued >= kChannelQueueCapacity)
            return fail(std::string(kQueueFull));
        // A conversation with waiting messages is running or already ready:
        // the message joins its line and keeps its place in the order.
        auto [it, fresh] = lane->waiting.try_emplace(message.peer);
        if (fresh)
            lane->ready.push_back(message.peer);
        it->second.push_back(std::move(message));
        ++lane->queued;
    }
    start_ready(lane, executor_, dispatch_);
    return ok();
}

bool InboundQueue::has_worker(const std::string& channel_id) const
{
    std::lock_guard lock(mu_);
    return lanes_.contains(channel_id);
}

}  // namespace pelunox::inbound
