#pragma once
// GroupHandle: what the team-room runs reach of the application: the data
// directory, the event bus, the connector manager (channel interactions),
// and the session, workspace, settings and team-room stores. The chat
// runtime builds one from the composition root (ChatRuntime::create); a call
// that takes it for its own length can be given the root itself. Staff
// turns take the runtime's staff handle.

#include <filesystem>
#include <memory>

#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::groups {

struct GroupHandle {
    template <OtherThan<GroupHandle> Root>
    GroupHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          connectors(root.connectors),
          sessions_(root.sessions()),
          workspaces_(root.workspaces()),
          settings_(root.settings()),
          groups_(root.groups())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<GroupStore>& groups() const { return groups_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // Null when the process has no connectors.
    std::shared_ptr<connectors::ConnectorManager> connectors;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::SettingsStore>& settings_;
    Locked<GroupStore>& groups_;
};

}  // namespace pelunox::groups
