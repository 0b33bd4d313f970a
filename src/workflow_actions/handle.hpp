#pragma once
// ActionHandle: what the workflow actions (the use cases behind the workflow
// endpoints) reach of the application: the data directory, the event bus,
// the slot of the running engine, the workflow caches, the workspace store and the session store. A call takes it for its own length; the routes
// give it the composition root.

#include <filesystem>
#include <memory>

#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "stores/forward.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_actions {

struct ActionHandle {
    template <OtherThan<ActionHandle> Root>
    ActionHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          engine(workflow_engine::started_engine(root.registered)),
          workflow_caches(root.workflow_caches),
          workspaces_(root.workspaces()),
          sessions_(root.sessions())
    {}

    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    // The sessions, whose routing keys name the workflow an agent node's
    // turn belongs to.
    Locked<stores::SessionStore>& sessions() const { return sessions_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // The root's slot for its running workflow engine.
    std::shared_ptr<workflow_engine::StartedEngine> engine;
    // The application's caches of its workflow folders.
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;

private:
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::SessionStore>& sessions_;
};

}  // namespace pelunox::workflow_actions
