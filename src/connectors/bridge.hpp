#pragma once
// The relay bridge session's registry as the connector framework sees it:
// the sending end for text frames of the live relay session, set by the
// relay bridge client while its session is connected and cleared when it
// ends. Interface calls on bridge channels take a copy of the sender under
// the lock and send without holding it.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace pelunox::connectors {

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

private:
    mutable std::mutex mu_;
    std::optional<FrameSender> sender_;
};

}  // namespace pelunox::connectors
