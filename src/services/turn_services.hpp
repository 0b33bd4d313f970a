#pragma once
// TurnServices: the narrow handle a turn, its tools and its questions get
// instead of the composition root: the session, workspace, provider and
// settings stores, the event bus, the data directory, the served front end,
// the team rooms, the staff members, the browsing engine and its handoffs,
// the connected mobile devices, the MCP manager, the connector manager, the
// plugin manager's slot, the skill catalogues, the workspace index registry, the learned-rules store,
// the sources of the Secretary's added standing orders and the subagent
// proposals and the Context7 client slot. The chat layer builds one
// from the root with make_turn_services; the handle keeps the root alive
// while a turn runs.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "agents/standing_orders.hpp"
#include "app_windows/forward.hpp"
#include "browser/app_tabs.hpp"
#include "browser/forward.hpp"
#include "browser_agent/forward.hpp"
#include "connectors/forward.hpp"
#include "core/handle.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "mcp/forward.hpp"
#include "models/surface.hpp"
#include "platform/forward.hpp"
#include "plugins/forward.hpp"
#include "skills/skill_manager.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"
#include "wisdom/forward.hpp"
#include "wisdom/wisdom_services.hpp"
#include "workspace_index/forward.hpp"

namespace pelunox::services {

class TurnServices : public wisdom::WisdomServices {
public:
    // Any root that offers these accessors (app::AppState does). Implicit so
    // a call that takes the handle for the length of one call can be given
    // the root itself.
    template <typename Root>
    requires(!std::is_same_v<std::remove_const_t<Root>, TurnServices> &&
             requires(Root & r) {
                 r.events;
                 r.surface;
                 r.mobile_devices;
                 r.data_dir;
                 r.app_tabs();
                 r.app_windows;
                 r.registered;
             }) TurnServices(Root& root)
        : wisdom::WisdomServices(root),
          surface(root.surface),
          mobile_devices(root.mobile_devices),
          mcp(root.mcp),
          connectors(root.connectors),
          plugins(root.plugins),
          api_origin(root.local_api_base),
          workspace_indexes(root.workspace_indexes),
          standing_orders(root.registered.template get_or_create<agents::StandingOrderSources>()),
          app_windows(root.app_windows),
          browser_engine(root.browser_engine),
          browser_handoffs(root.browser_handoffs),
          subagent_proposals(root.subagent_proposals),
          child_trees(root.child_trees),
          context7(root.context7),
          groups_(root.groups()),
          staff_(root.staff()),
          app_tabs_(root.app_tabs())
    {
    }

    // The session, workspace, provider and settings stores, the event bus,
    // the data directory, the skill catalogues and the learned-rules store
    // come from the wisdom handle this one widens.

    // The team rooms and their office board; the staff members.
    Locked<groups::GroupStore>& groups() const { return groups_; }
    Locked<staff::StaffStore>& staff() const { return staff_; }
    // The side-panel tabs (process-wide) and their active id.
    Locked<browser::AppTabs>& app_tabs() const { return app_tabs_; }

    // The front end the manager serves.
    Locked<models::Surface>& surface;
    // Ids of the mobile devices the plugin host reported connected.
    std::shared_ptr<Locked<std::set<std::string>>> mobile_devices;
    // The process's MCP servers; none when MCP is not available to turns.
    std::shared_ptr<mcp::McpManager> mcp;
    // The connector kinds, the channel store and the inbound bus.
    std::shared_ptr<connectors::ConnectorManager> connectors;
    // The application's plugin manager, once it has one (its plugin tools
    // are offered to turns).
    std::shared_ptr<plugins::ManagerSlot> plugins;
    // Base address of the manager's HTTP API, handed to embedded skill views.
    Locked<std::string>& api_origin;
    // The process's workspace indexes (it locks itself).
    std::shared_ptr<workspace_index::IndexManager> workspace_indexes;
    // The sources of the Secretary's added standing orders (never null).
    std::shared_ptr<const agents::StandingOrderSources> standing_orders;
    // The registry of standalone tab windows (it locks itself).
    std::shared_ptr<app_windows::AppWindows> app_windows;
    // The process's browsing engine holder (shared by every turn) and the
    // sessions that handed the browser to the user (session id -> reason).
    std::shared_ptr<browser_agent::adapter::EngineSlot> browser_engine;
    std::shared_ptr<Locked<std::map<std::string, std::string>>> browser_handoffs;
    // Every subagent proposal of this process (it locks itself).
    std::shared_ptr<stores::SubagentRegistry> subagent_proposals;
    // Where the tools hold the process trees they start, so that the
    // process's orderly end stops them (it locks itself).
    std::shared_ptr<platform::ChildTrees> child_trees;
    // The application's Context7 client slot, which search_web reuses.
    std::shared_ptr<browser::Context7Slot> context7;

private:
    Locked<groups::GroupStore>& groups_;
    Locked<staff::StaffStore>& staff_;
    Locked<browser::AppTabs>& app_tabs_;
};

// A shared handle over a shared root; the handle owns a reference to the
// root, so the stores outlive every turn that holds it.
template <typename Root>
std::shared_ptr<TurnServices> make_turn_services(const std::shared_ptr<Root>& root)
{
    return share_mutable_handle<TurnServices>(root);
}

}  // namespace pelunox::services
