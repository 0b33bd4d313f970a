#pragma once
// EngineHandle: what the workflow engine reaches of the application: the
// data directory and the event bus, the session, workspace, settings,
// watched-input, staff and team-room stores, the connector manager, the
// plugin manager's slot, the MCP servers and the skill catalogues, the
// root's scheduler job book, its workflow caches and its Context7 slot. The
// manager builds it once from the composition root (share_handle) and gives
// it to WorkflowEngine::create.

#include <filesystem>
#include <memory>

#include "browser/forward.hpp"
#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "fs_inputs/forward.hpp"
#include "groups/forward.hpp"
#include "mcp/forward.hpp"
#include "plugins/forward.hpp"
#include "skills/catalogue_of.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"
#include "workflow_engine/job_book.hpp"
#include "workflows/forward.hpp"

namespace pelunox::workflow_engine {

struct EngineHandle {
    template <OtherThan<EngineHandle> Root>
    EngineHandle(Root& root)
        : data_dir(root.data_dir),
          events(root.events),
          connectors(root.connectors),
          plugins(root.plugins),
          mcp(root.mcp),
          skills_for_company(skills::catalogue_of(root)),
          jobs(scheduler::job_book(root.registered)),
          workflow_caches(root.workflow_caches),
          context7(root.context7),
          sessions_(root.sessions()),
          workspaces_(root.workspaces()),
          settings_(root.settings()),
          fs_inputs_(root.fs_inputs()),
          staff_(root.staff()),
          groups_(root.groups())
    {}

    Locked<stores::SessionStore>& sessions() const { return sessions_; }
    Locked<stores::WorkspaceStore>& workspaces() const { return workspaces_; }
    Locked<stores::SettingsStore>& settings() const { return settings_; }
    Locked<fs_inputs::FsInputStore>& fs_inputs() const { return fs_inputs_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }
    Locked<groups::GroupStore>& groups() const { return groups_; }

    std::filesystem::path data_dir;
    events::EventBus& events;
    // Null when the process has no connectors.
    std::shared_ptr<connectors::ConnectorManager> connectors;
    // The application's plugin manager, once it has one.
    std::shared_ptr<plugins::ManagerSlot> plugins;
    // Null when MCP is not available.
    std::shared_ptr<mcp::McpManager> mcp;
    skills::CatalogueOf skills_for_company;
    std::shared_ptr<scheduler::JobBook> jobs;
    // What the application keeps in memory of its workflow folders.
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;
    // The application's Context7 client slot (the web node's searches).
    std::shared_ptr<browser::Context7Slot> context7;

private:
    Locked<stores::SessionStore>& sessions_;
    Locked<stores::WorkspaceStore>& workspaces_;
    Locked<stores::SettingsStore>& settings_;
    Locked<fs_inputs::FsInputStore>& fs_inputs_;
    Locked<staff::StaffStore>& staff_;
    Locked<groups::GroupStore>& groups_;
};

}  // namespace pelunox::workflow_engine
