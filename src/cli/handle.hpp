#pragma once
// CliHandle: what the command line and its screens reach of the application
// beside the chat runtime: the data directory, the event bus, the MCP
// servers and the session and provider stores. Built from the runtime's turn
// handle (share_handle over ChatRuntime::services, or for one call).

#include <filesystem>
#include <memory>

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
          sessions_(root.sessions()),
          providers_(root.providers())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // Null when MCP is not available.
    std::shared_ptr<mcp::McpManager> mcp;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::ProviderStore>& providers_;
};

}  // namespace pelunox::cli
