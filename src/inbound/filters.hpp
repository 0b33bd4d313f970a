#pragma once
// The filters a subsystem that plugs into the inbound road registers with
// the root at start (the Secretary does, through the root's registered
// states): who counts as the paired manager when an echo is recognised,
// and the checks a message on a known channel passes before the channel's
// own switch and lists are read. A filter that names a reason drops the
// message with it; the first to name one wins.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forward.hpp"
#include "connectors/forward.hpp"
#include "core/awaitable.hpp"

namespace pelunox::inbound {

struct InboundFilters {
    using Filter = std::function<Awaitable<std::optional<std::string>>(
        std::shared_ptr<app::AppState>, const connectors::Channel&, const connectors::InboundMessage&)>;

    // Whether the sender is a manager whose texts match whatever peer a
    // recorded outgoing text went to.
    std::function<bool(std::string_view peer, std::string_view peer_title)> sender_is_manager;
    // Run in order on every known channel, also a disabled one.
    std::vector<Filter> on_channel;
};

// The root's inbound filters (empty until a subsystem fills them in).
template <typename Root>
std::shared_ptr<InboundFilters> inbound_filters(const Root& root)
{
    return root.registered.template get_or_create<InboundFilters>();
}

}  // namespace pelunox::inbound
