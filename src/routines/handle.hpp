#pragma once
// RoutineHandle: what the routine runs, the planner and the routine
// endpoints reach of the application: the data directory, the event bus and
// the served front end, the session, workspace, provider and company
// stores, the settings and team rooms that the system workflows follow, the
// root's registered states (where the running workflow engine is) and its
// workflow caches.
// The chat runtime builds one from the composition root (ChatRuntime::create);
// a call that takes it for its own length can be given the root itself.

#include <filesystem>
#include <memory>

#include "companies/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "core/registered_states.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "models/surface.hpp"
#include "stores/forward.hpp"
#include "workflows/forward.hpp"

namespace pelunox::routines {

struct RoutineHandle {
    template <OtherThan<RoutineHandle> Root>
    RoutineHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          surface(root.surface),
          registered(root.registered),
          workflow_caches(root.workflow_caches),
          sessions_(root.sessions()),
          workspaces_(root.workspaces()),
          providers_(root.providers()),
          companies_(root.companies()),
          settings_(root.settings()),
          groups_(root.groups())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::ProviderStore>& providers() const { return providers_; }
    Locked<companies::CompanyStore>& companies() const { return companies_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // The front end the manager serves (a routine's turn runs for it).
    Locked<models::Surface>& surface;
    const RegisteredStates& registered;
    // The application's caches of its workflow folders (the system
    // workflows a routine change publishes).
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::ProviderStore>& providers_;
    Locked<companies::CompanyStore>& companies_;
    Locked<stores::SettingsStore>& settings_;
    Locked<groups::GroupStore>& groups_;
};

}  // namespace pelunox::routines
