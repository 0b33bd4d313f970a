#pragma once
// The composition root: one AppState per process, built once by
// AppState::new_in_dir and shared by every task, handler and command; used
// by chat/, api/, main/ and desktop/ only (a turn gets services::TurnServices).
// Each store sits behind its own lock and is held through a pointer to a
// forward-declared type, so a file that uses one store includes that store's
// header and no other. Managers of the background services do their own
// locking. A subsystem that owns a manager adds its member here when it is
// built.
//
// Lock order: a task that holds two store locks at once takes them in this
// order, never the other way: session store, staff store, provider store,
// workspace store, workspace settings store, room store, company store. (A
// room update resolves its company under the room store lock; a company is
// deleted holding the workspace and company store locks; a workspace's
// settings are patched holding the workspace and settings locks.) The
// connector manager's channel store comes before the secrets store (a bot
// token is moved into the secrets under the channel store's lock).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <atomic>

#include "app_windows/forward.hpp"
#include "auth_pelunox/login_state.hpp"
#include "browser/forward.hpp"
#include "browser_agent/forward.hpp"
#include "companies/forward.hpp"
#include "connectors/forward.hpp"
#include "core/locked.hpp"
#include "core/registered_states.hpp"
#include "events/bus.hpp"
#include "fs_inputs/forward.hpp"
#include "fs_watcher/forward.hpp"
#include "groups/forward.hpp"
#include "inbound_ledger/forward.hpp"
#include "input_rules/forward.hpp"
#include "mcp/forward.hpp"
#include "models/memory_watermark.hpp"
#include "models/surface.hpp"
#include "packs/unpack.hpp"
#include "platform/forward.hpp"
#include "plugins/forward.hpp"
#include "secrets/forward.hpp"
#include "skills/skill_manager.hpp"
#include "staff/forward.hpp"
#include "stores/forward.hpp"
#include "stream_capture/forward.hpp"
#include "wisdom/forward.hpp"
#include "workflows/forward.hpp"
#include "workspace_index/forward.hpp"

namespace pelunox::inbound {
class ConvoPacer;
}

namespace pelunox::app {

template <typename T>
using SharedLocked = std::shared_ptr<Locked<T>>;

class AppState {
public:
    // Builds every store over the data directory (creating it and its config/,
    // secretary/ and activity/ folders). Never fails: a folder that cannot be
    // created is reported on standard error and the stores start empty.
    // With `sessions`, a start of the folder's session store made before
    // (one that holds its load, stores/session_start.hpp): the store takes
    // it, when it is the start of this folder's sessions.
    static std::shared_ptr<AppState> new_in_dir(std::filesystem::path data_dir,
                                                std::shared_ptr<stores::SessionStart> sessions = {});
    // Where the session store of a data folder keeps its files.
    static std::filesystem::path sessions_dir_of(const std::filesystem::path& data_dir);
    // new_in_dir of models::resolve_data_dir().
    static std::shared_ptr<AppState> create();

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    // The stores (defined out of line: their types are complete only in the
    // .cpp and in the files that include the store's own header).
    // At a start, the first use of the session store waits (under its lock)
    // while the folder still loads; session_start() answers the first pages
    // meanwhile without the lock.
    Locked<stores::SessionStore>& sessions() const;
    // The session folder's load while it runs (stores/session_start.hpp);
    // nothing once it is done.
    std::shared_ptr<stores::SessionStart> session_start() const;
    Locked<stores::WorkspaceStore>& workspaces() const;
    Locked<stores::ProviderStore>& providers() const;
    Locked<stores::SettingsStore>& settings() const;
    Locked<stores::WorkspaceSettingsStore>& workspace_settings() const;
    Locked<browser::AppTabs>& app_tabs() const;
    Locked<companies::CompanyStore>& companies() const;
    Locked<secrets::FileSecrets>& secrets() const;
    // Watched files and folders that feed input entries.
    Locked<fs_inputs::FsInputStore>& fs_inputs() const;
    // The staff members of every company (config/ai/staff).
    Locked<staff::StaffStore>& staff() const;
    // The team rooms of every company and their office board (config/groups).
    Locked<groups::GroupStore>& groups() const;

    // Ids of the mobile devices the plugin host reported connected.
    SharedLocked<std::set<std::string>> mobile_devices;
    const std::filesystem::path data_dir;
    // Per-target subscribers and the global channel.
    events::EventBus events;
    // "app"; "manager" in the manager role and the desktop's embedded manager.
    Locked<std::string> process_role;
    // Base address of this process's HTTP API.
    Locked<std::string> local_api_base;
    // The front end this process serves.
    Locked<models::Surface> surface;
    // Remote mode: the relay service name of the remote app the API forwards
    // to, or nothing while remote mode is off. In memory only: every start
    // begins with remote mode off.
    Locked<std::optional<std::string>> active_remote;
    // Standalone app-tab windows; only the desktop role registers a handle.
    std::shared_ptr<app_windows::AppWindows> app_windows;
    // The in-app browsing engine of the process, shared by every turn: empty
    // until a browser tool first needs it, emptied again by the browser
    // settings endpoints (browser_agent/adapter/backend.hpp).
    std::shared_ptr<browser_agent::adapter::EngineSlot> browser_engine =
        std::make_shared<browser_agent::adapter::EngineSlot>();
    // The Context7 client of this application's web searches (it works on
    // the executor of the search that connected it).
    std::shared_ptr<browser::Context7Slot> context7;
    // Session id -> reason, for the sessions that handed the browser to the
    // user; in memory only.
    SharedLocked<std::map<std::string, std::string>> browser_handoffs =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
    // Session id -> goal of the session's latest turn (written by the run,
    // read by the next turn's set-up).
    SharedLocked<std::map<std::string, std::string>> session_goals =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
    // Memory extraction: session id or profile key -> how far it has got,
    // and the sessions whose extraction runs now.
    SharedLocked<std::map<std::string, models::SessionWatermark>> memory_watermarks =
        std::make_shared<Locked<std::map<std::string, models::SessionWatermark>>>();
    SharedLocked<std::set<std::string>> memory_extracting = std::make_shared<Locked<std::set<std::string>>>();
    // Every subagent proposal of this process (in memory only; it locks
    // itself).
    std::shared_ptr<stores::SubagentRegistry> subagent_proposals;
    // The plugin manager of the data directory: made by the manager role as
    // it starts its services (and by an add-on install that needs one);
    // empty until then. The connector manager and every handle share it.
    std::shared_ptr<plugins::ManagerSlot> plugins;
    // The connector kinds, the channels (data/channels.json) and the inbound
    // bus, built with the state; it locks itself.
    std::shared_ptr<connectors::ConnectorManager> connectors;
    // The conversation pacer of the inbound road: set by the manager when
    // it starts the inbound router (null in other roles); it locks itself.
    std::shared_ptr<inbound::ConvoPacer> pacer;
    // The process trees that this process's turns started through their
    // tools and that still run (shell commands and the jobs they left in
    // the background); stop_children ends them. It locks itself.
    std::shared_ptr<platform::ChildTrees> child_trees;
    // The MCP servers of <data>/config/ai/mcp: configurations read at start,
    // connected in the background once the API serves (it locks itself).
    std::shared_ptr<mcp::McpManager> mcp;
    // The default company's skills catalogue ("config/ai/skills", seeded by
    // new_in_dir) and the catalogues of other companies, made on first use.
    skills::SkillManager skills;
    SharedLocked<std::map<std::string, skills::SkillManager>> company_skills =
        std::make_shared<Locked<std::map<std::string, skills::SkillManager>>>();
    // What this application keeps in memory of its workflow folders (parsed
    // run files, published workflows, waiting runs' match fields) and of
    // its inbound ledger files; each locks itself. Another application in
    // the process keeps its own.
    std::shared_ptr<workflows::WorkflowCaches> workflow_caches;
    std::shared_ptr<inbound_ledger::KeptLedgers> ledgers;
    // How far an archive (a pack, a store add-on) may unpack; tests lower it.
    packs::UnpackLimits unpack_limits;
    // The full-text indexes of workspace folders (<data>/index; it locks
    // itself).
    std::shared_ptr<workspace_index::IndexManager> workspace_indexes;
    // The file tree's change watcher: roots watched for the user interface,
    // whose changes go out as "fs.changed" (it locks itself; declared after
    // the event bus, so it stops before the bus goes).
    std::shared_ptr<fs_watcher::FsWatcher> fs_tree_watcher;
    // The debug log of what this process tells the user interface
    // (<data>/stream_capture.jsonl; it locks itself). The manager role makes
    // the event bus record into it; the user interface adds its own records.
    std::shared_ptr<stream_capture::Capture> stream_capture;
    // The last routing decisions about inbound messages (in memory only,
    // empty at start; it locks itself, never together with another lock).
    std::shared_ptr<input_rules::DecisionTrail> decision_trail;
    // The learned-rules store (config/wisdom.json), read once at start.
    wisdom::SharedStore wisdom;
    // The start of the latest retro review (empty until the first).
    wisdom::LastRetro last_retro;
    // The states and hooks of the subsystems that plug into the root (the
    // Secretary registers its own at start).
    RegisteredStates registered;
    // Browser sign-ins waiting for their callback.
    auth_pelunox::PelunoxLoginState pelunox_logins;
    // Set when a profile backfill of the signed-in account has started;
    // cleared at sign-out.
    std::atomic<bool> profile_backfill_attempted{false};

    // The catalogue of a company ("default", blank or missing: the default
    // company's).
    skills::SkillManager skills_for_company(std::string_view company_id);
    // The default company's catalogue, then every other company's.
    std::vector<skills::SkillManager> all_skills();

    browser::AppTabs app_tabs_snapshot();
    // False only when the debug settings say browser_headless is false.
    bool webapp_browser_headless();

private:
    AppState(std::filesystem::path dir, std::shared_ptr<stores::SessionStart> sessions);

    std::unique_ptr<Locked<stores::SessionStore>> sessions_;
    mutable std::shared_ptr<stores::SessionStart> session_start_;
    mutable std::mutex session_start_mu_;
    std::unique_ptr<Locked<stores::WorkspaceStore>> workspaces_;
    std::unique_ptr<Locked<stores::ProviderStore>> providers_;
    std::unique_ptr<Locked<stores::SettingsStore>> settings_;
    std::unique_ptr<Locked<stores::WorkspaceSettingsStore>> workspace_settings_;
    std::unique_ptr<Locked<browser::AppTabs>> app_tabs_;
    std::unique_ptr<Locked<companies::CompanyStore>> companies_;
    std::unique_ptr<Locked<secrets::FileSecrets>> secrets_;
    std::unique_ptr<Locked<fs_inputs::FsInputStore>> fs_inputs_;
    std::unique_ptr<Locked<staff::StaffStore>> staff_;
    std::unique_ptr<Locked<groups::GroupStore>> groups_;
};

}  // namespace pelunox::app
