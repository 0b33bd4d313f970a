#pragma once
// The channel ids a workflow may name when it is checked before publishing:
// the same set the channel listings offer, not only the stored channels.

#include <memory>
#include <string>
#include <vector>

#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "stores/forward.hpp"

namespace pelunox::workflow_engine {

// What the listing reads: the connector manager (null: no channels) and the
// workspace store.
struct ChannelSources {
    template <OtherThan<ChannelSources> Root>
    ChannelSources(Root& root) : connectors(root.connectors),
                                 workspaces_(root.workspaces())
    {}

    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    std::shared_ptr<connectors::ConnectorManager> connectors;

private:
    Locked<stores::WorkspaceStore>& workspaces_;
};

// The configured channels of the channel store, the built-in "files"
// channel of the watchers and every workspace's own "workspace:<id>"
// channel, in this order. Each store's lock is held only for its copy.
std::vector<std::string> known_channel_ids(const ChannelSources& app);

}  // namespace pelunox::workflow_engine
