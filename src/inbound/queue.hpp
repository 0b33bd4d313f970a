#pragma once
// The per-channel inbound queue between the conversation pacer and
// dispatch. Each channel holds up to 1,024 waiting messages; its
// conversations (one per peer) are dispatched side by side, at most eight
// at once per channel, and the messages of one conversation one at a time
// in the order they were fired. Channels go on in parallel.
//
//   inbound::InboundQueue queue(executor, [](connectors::InboundMessage m) -> Awaitable<void> { ... });
//   if (auto queued = queue.enqueue(message); !queued) ... queued.error().message() ...

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "connectors/identity.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::inbound {

inline constexpr std::size_t kChannelQueueCapacity = 1024;
inline constexpr std::size_t kParallelConversations = 8;
inline constexpr std::string_view kQueueFull = "channel queue is full";
inline constexpr std::string_view kQueueClosed = "channel queue is closed";

class InboundQueue {
public:
    using Dispatch = std::function<Awaitable<void>(connectors::InboundMessage)>;

    InboundQueue(Executor executor, Dispatch dispatch);
    ~InboundQueue();
    InboundQueue(const InboundQueue&) = delete;
    InboundQueue& operator=(const InboundQueue&) = delete;

    // Takes the message at once or refuses it ("channel queue is full",
    // "channel queue is closed"); never waits.
    Result<void> enqueue(connectors::InboundMessage message);
    // Whether the channel has fired a message yet.
    bool has_worker(const std::string& channel_id) const;

    // One channel's waiting conversations (defined with the workers).
    struct Lane;

private:
    Executor executor_;
    Dispatch dispatch_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
};

}  // namespace pelunox::inbound
