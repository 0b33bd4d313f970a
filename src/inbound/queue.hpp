#pragma once
// The per-channel inbound queue between the conversation pacer and
// dispatch: one bounded queue (256 waiting messages) and one worker per
// channel, made with the channel's first fired message and kept for the
// life of the process. A worker dispatches its channel's messages one at a
// time, in the order they were fired; channels go on in parallel.
//
//   routing::InboundQueue queue(executor, [](connectors::InboundMessage m) -> asio::awaitable<void> { ... });
//   if (auto queued = queue.enqueue(message); !queued) ... queued.error().message() ...

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "connectors/identity.hpp"
#include "core/error.hpp"

namespace pelunox::routing {

inline constexpr std::size_t kChannelQueueCapacity = 256;
inline constexpr std::string_view kQueueFull = "channel queue is full";
inline constexpr std::string_view kQueueClosed = "channel queue is closed";

class InboundQueue {
public:
    using Dispatch = std::function<boost::asio::awaitable<void>(connectors::InboundMessage)>;

    InboundQueue(boost::asio::any_io_executor executor, Dispatch dispatch);
    ~InboundQueue();
    InboundQueue(const InboundQueue&) = delete;
    InboundQueue& operator=(const InboundQueue&) = delete;

    // Takes the message at once or refuses it ("channel queue is full",
    // "channel queue is closed"); never waits.
    Result<void> enqueue(connectors::InboundMessage message);
    // Whether the channel has fired a message yet (and so has a worker).
    bool has_worker(const std::string& channel_id) const;

    // One channel's queue (defined with the worker).
    struct Lane;

private:

    boost::asio::any_io_executor executor_;
    Dispatch dispatch_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
};

}  // namespace pelunox::routing
