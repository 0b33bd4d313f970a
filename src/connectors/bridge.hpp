#pragma once
// The relay bridge session's registry, held by the connector manager: the
// sending end for text frames of the live relay session (set by the relay
// bridge client while its session is connected, cleared when it ends), the
// wake-up signal of its supervisor, its connection flags and what the relay
// told it about shares. Interface calls on bridge channels take a copy of
// the sender under the lock and send without holding it. Every field has
// its own lock, held only to copy or assign.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"

namespace pelunox::connectors {

// A wake-up with one stored permit: a signal given while nobody waits ends
// the next wait at once.
class Kick {
public:
    void signal()
    {
        {
            std::lock_guard lock(mu_);
            permit_ = true;
        }
        cv_.notify_all();
    }
    // Whether the wait ended by a signal (the permit is used up).
    bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mu_);
        bool signalled = cv_.wait_for(lock, limit, [&] { return permit_; });
        permit_ = false;
        return signalled;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool permit_ = false;
};

class BridgeRegistry {
public:
    // Hands one text frame to the session task; false once the session has
    // closed.
    using FrameSender = std::function<bool(std::string frame)>;

    void set_sender(FrameSender sender)
    {
        std::lock_guard lock(mu_);
        sender_ = std::move(sender);
    }
    void clear_sender()
    {
        std::lock_guard lock(mu_);
        sender_.reset();
    }
    // A copy of the live session's sender; nothing while no session is
    // connected.
    std::optional<FrameSender> sender() const
    {
        std::lock_guard lock(mu_);
        return sender_;
    }

    // Channel id -> transport of the entries the latest session registered.
    Locked<std::map<std::string, std::string>> entries;
    // Other instances' shares usable here, requests to this instance's share
    // and the connections to it, as the relay last reported them.
    Locked<std::vector<Json>> shares;
    Locked<std::vector<Json>> pending_requests;
    Locked<std::vector<Json>> connections;
    // Ids of the app-API entries the relay assigned to the live session.
    Locked<std::optional<std::string>> api_entry;
    Locked<std::optional<std::string>> stream_entry;
    // Running event-stream relays: upstream id -> the handle that stops one.
    // Emptied (handles dropped, relays left running) when a session ends.
    Locked<std::map<std::string, std::function<void()>>> relays;
    // The service name the relay gave the live session when the one asked
    // for is held by another installation; nothing otherwise.
    Locked<std::optional<std::string>> relay_service;
    // Why remote mode ended without the user leaving it (the share it used
    // is gone), for the interface; cleared when remote mode starts again.
    Locked<std::optional<std::string>> remote_left;
    // The services whose owner ended this instance's connection to their
    // share while the share stays listed here (the relay named no
    // installation): the relay's not knowing their entries is that end, not
    // a share on its way back. A new grant takes a service off.
    Locked<std::vector<std::string>> ended_shares;
    // Share keys this instance asked to connect to and has no answer for
    // yet; a grant is taken only while one is waiting.
    Locked<std::vector<std::string>> requested_shares;
    // The key each granted share was asked for with, by service: a relay
    // that lists a share without its entries gives it back only through a
    // new connect request with that key.
    Locked<std::map<std::string, std::string>> share_keys;
    // The app-API entries asked for on this registry's sessions and not yet
    // answered (one name per request) and the secret they were asked with.
    struct EntryRequests {
        std::vector<std::string> asked;
        std::optional<std::string> secret;
    };
    Locked<EntryRequests> entry_requests;
    // Signalled after a settings change: the supervisor's next attempt comes
    // at once.
    Kick kick;
    std::atomic<bool> connected{false};
    std::atomic<bool> connecting{false};

private:
    mutable std::mutex mu_;
    std::optional<FrameSender> sender_;
};

// A channel reply on the live relay session: the frame {"type":
// "entry.outbound", "channel_id", "body"}; "queued on bridge", or "bridge
// not connected" / "bridge send failed".
inline Result<std::string> deliver_on_bridge(const BridgeRegistry& registry, const std::string& channel_id, Json body)
{
    auto sender = registry.sender();
    if (!sender)
        return fail("bridge not connected");
    Json frame = Json::object();
    frame["type"] = "entry.outbound";
    frame["channel_id"] = channel_id;
    frame["body"] = std::move(body);
    if (!(*sender)(to_compact_json(frame)))
        return fail("bridge send failed");
    return std::string("queued on bridge");
}

}  // namespace pelunox::connectors
