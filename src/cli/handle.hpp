#pragma once
// CliHandle: what the command line and its screens reach of the application
// beside the chat runtime: the data directory, the event bus, the MCP
// servers, the session and provider stores and the sources of the
// Secretary's added standing orders. Built from the runtime's turn
// handle (share_handle over ChatRuntime::services, or for one call).

#include <filesystem>
#include <memory>

#include "agents/standing_orders.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "mcp/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::cli {

struct CliHandle {
    template <OtherThan<CliHandle> Root>
    CliHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          mcp(root.mcp),
          standing_orders(standing_orders_of(root)),
          sessions_(root.sessions()),
          providers_(root.providers())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // Null when MCP is not available.
    std::shared_ptr<mcp::McpManager> mcp;
    // Never null.
    std::shared_ptr<const agents::StandingOrderSources> standing_orders;

private:
    // A turn handle carries them; the root keeps them in its registered
    // states.
    template <typename Root>
    static std::shared_ptr<const agents::StandingOrderSources> standing_orders_of(Root& root)
    {
        if constexpr (requires { root.standing_orders; })
            return root.standing_orders;
        else
            return root.registered.template get_or_create<agents::StandingOrderSources>();
    }

    Locked<stores::SessionStore>& sessions_;
    Locked<stores::ProviderStore>& providers_;
};

}  // namespace pelunox::cli
