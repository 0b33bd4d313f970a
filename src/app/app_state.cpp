/*
 * Builds and owns the one object through which the application reaches its stores and long-lived
 * services. new_in_dir prepares the folders, constructs the state and seeds the skills; the
 * constructor opens the stores under the data folder and then joins up the parts that need others,
 * such as the connectors with the secrets. Each store behind an accessor has its own lock, so
 * holding one leaves the others free. Skill managers of companies other than the default are made
 * at first use and kept.
 */
#include "app/app_state.hpp"

#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "browser/mcp_search.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/runtime_names.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "fs_watcher/fs_watcher.hpp"
#include "groups/group_store.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "input_rules/decision_trail.hpp"
#include "mcp/manager.hpp"
#include "models/company_ids.hpp"
#include "models/data_dir.hpp"
#include "platform/process.hpp"
#include "secrets/secrets_store.hpp"
#include "skills/seeding.hpp"
#include "staff/staff_store.hpp"
#include "stores/files.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_start.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/subagent_registry.hpp"
#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"
#include "stream_capture/stream_capture.hpp"
#include "wisdom/wisdom_store.hpp"
#include "workflows/caches.hpp"
#include "workspace_index/index_manager.hpp"

namespace fs = std::filesystem;

namespace pelunox::app {

namespace {

// The application's secrets as the channel store reaches them (to keep the
// bot tokens of Telegram channels there rather than in channels.json).
class StateSecrets final : public secrets::SecretsStore {
public:
    // Only the reference is kept, so the locked secrets must outlive this object and whoever holds
    // it.
    explicit StateSecrets(Locked<secrets::FileSecrets>& secrets) : secrets_(secrets) {}
    std::optional<std::string> get(std::string_view name) const override
    {
        // The lock is held for this one call and the value leaves as a copy, so nothing points
        // into the store afterwards.
        return secrets_.with([&](secrets::FileSecrets& s) { return s.get(name); });
    }
    Result<void> set(std::string_view name, std::string value) override
    {
        return secrets_.with([&](secrets::FileSecrets& s) { return s.set(name, std::move(value)); });
    }

private:
    Locked<secrets::FileSecrets>& secrets_;
};

// The side panel starts without the in-app browser's tabs and fetched pages;
// the cleaned list is written back at once (unless the file holds it as it is).
browser::AppTabs startup_tabs(const fs::path& dir)
{
    browser::AppTabs tabs = browser::load_app_tabs(dir);
    browser::drop_transient_tabs(tabs);
    // A failed write is logged and no more: the cleaned tabs are returned and used either way.
    if (auto saved = browser::save_app_tabs_if_changed(dir, tabs); !saved)
        log::line("state", saved.error().to_string());
    return tabs;
}

}  // namespace

namespace {

stores::SessionStore session_store_of(const fs::path& dir, std::shared_ptr<stores::SessionStart> start)
{
    // The prepared start is used only if it was made for this very folder; otherwise it is dropped
    // and the store opens the folder itself. Paths compare as written, so "data/activity/sessions"
    // and "./data/activity/sessions" count as different.
    if (start && start->dir() == dir)
        return stores::SessionStore(std::move(start));
    return stores::SessionStore(dir);
}

}  // namespace

// A SessionStart made ahead of the state has to use this path, or session_store_of passes it over.
// For the data folder /d it is /d/activity/sessions.
fs::path AppState::sessions_dir_of(const fs::path& data_dir) { return data_dir / "activity" / "sessions"; }

// Members are initialized in the order the class declares them, whatever the order of this list,
// so a member that reads another must be declared after it. dir is copied into its users because
// the body still needs it, while sessions has a single user and is moved. Some of these
// initializers already read files, and startup_tabs may write one.
AppState::AppState(fs::path dir, std::shared_ptr<stores::SessionStart> sessions)
    : mobile_devices(std::make_shared<Locked<std::set<std::string>>>()),
      data_dir(dir),
      process_role(std::string("app")),
      local_api_base(std::string("http://127.0.0.1:8090")),
      surface(models::Surface(models::Surface::desktop)),
      app_windows(std::make_shared<app_windows::AppWindows>()),
      context7(std::make_shared<browser::Context7Slot>()),
      subagent_proposals(std::make_shared<stores::SubagentRegistry>()),
      plugins(std::make_shared<plugins::ManagerSlot>()),
      child_trees(std::make_shared<platform::ChildTrees>()),
      mcp(std::make_shared<mcp::McpManager>(dir / "config" / "ai" / "mcp")),
      skills(skills::SkillManager::for_data_dir(dir)),
      workflow_caches(std::make_shared<workflows::WorkflowCaches>()),
      ledgers(std::make_shared<inbound_ledger::KeptLedgers>()),
      wisdom(std::make_shared<Locked<wisdom::WisdomStore>>(wisdom::WisdomStore::load(dir))),
      last_retro(std::make_shared<Locked<std::optional<std::chrono::steady_clock::time_point>>>()),
      sessions_(
          std::make_unique<Locked<stores::SessionStore>>(session_store_of(sessions_dir_of(dir), std::move(sessions)))),
      workspaces_(std::make_unique<Locked<stores::WorkspaceStore>>(stores::WorkspaceStore(dir / "activity"))),
      providers_(std::make_unique<Locked<stores::ProviderStore>>(stores::ProviderStore(dir / "config"))),
      settings_(std::make_unique<Locked<stores::SettingsStore>>(stores::SettingsStore(dir / "config"))),
      workspace_settings_(
          std::make_unique<Locked<stores::WorkspaceSettingsStore>>(stores::WorkspaceSettingsStore(dir / "config"))),
      app_tabs_(std::make_unique<Locked<browser::AppTabs>>(startup_tabs(dir))),
      companies_(std::make_unique<Locked<companies::CompanyStore>>(companies::CompanyStore(dir))),
      secrets_(std::make_unique<Locked<secrets::FileSecrets>>(secrets::FileSecrets::load(dir))),
      fs_inputs_(std::make_unique<Locked<fs_inputs::FsInputStore>>(fs_inputs::FsInputStore::load(dir))),
      staff_(std::make_unique<Locked<staff::StaffStore>>(std::in_place, dir)),
      groups_(std::make_unique<Locked<groups::GroupStore>>(std::in_place, dir))
{
    // The store is asked, not the sessions parameter: that one was moved from above, and
    // session_store_of may have dropped it for a different folder.
    session_start_ = sessions_->lock()->start();
    // The sessions' files are written and flushed side by side, each
    // session's writes in their order.
    sessions_->lock()->flush_without(sessions_->mutex());
    workspace_indexes = std::make_shared<workspace_index::IndexManager>(dir);
    decision_trail = std::make_shared<input_rules::DecisionTrail>();
    stream_capture = std::make_shared<stream_capture::Capture>();
    // The kinds folder is read once, here: a kind that a plugin copies into
    // it later is seen at the next start. Literal bot tokens move into the
    // secrets store (taken under the channel store's lock).
    connectors = connectors::ConnectorManager::create(dir, {.plugins = plugins});
    // kinds is a bare pointer: a shared one, kept in the manager's own channel store, would hold
    // the manager alive. The test is true only for a known connector with the native runtime; an
    // unknown name gives false. As the secrets lock is taken inside the channel lock, code that
    // holds the secrets lock must not go on to lock the channels.
    connectors->channels().lock()->keep_tokens_in(
        std::make_shared<StateSecrets>(*secrets_), [kinds = connectors.get()](std::string_view connector) {
            auto kind = kinds->get_connector(connector);
            return kind && kind->runtime == connectors::kRuntimeNative;
        });
    fs_tree_watcher = std::make_shared<fs_watcher::FsWatcher>(events);
    // The manager got only its folder in the initializer list; its configurations are loaded here,
    // before the new state is handed to a caller.
    mcp->reload_configs();
}

// Out of line: the stores are complete types only here. The channel store
// reaches the secrets store, so the connector manager goes first.
AppState::~AppState() { connectors.reset(); }

Locked<stores::SessionStore>& AppState::sessions() const { return *sessions_; }

// Gives the start while it is still running and null once it is done, or if there was none. The
// wait of zero milliseconds only asks and does not block. The first call that finds it done drops
// the state's share; a caller that got the pointer earlier keeps its own. The mutex covers the
// test and the reset, as callers on several threads may arrive together.
std::shared_ptr<stores::SessionStart> AppState::session_start() const
{
    std::lock_guard lock(session_start_mu_);
    if (session_start_ && session_start_->wait(std::chrono::milliseconds(0)))
        session_start_.reset();
    return session_start_;
}
// These accessors hand out the lock together with its store, so the caller decides how long it is
// held: in lock()->get(...) it is freed at the end of the full expression, while a named guard
// keeps it to the end of its scope. The references are good only while the AppState lives. They
// are not const even from a const AppState, as the constness of a unique_ptr does not reach what
// it points to.
Locked<stores::WorkspaceStore>& AppState::workspaces() const { return *workspaces_; }
Locked<stores::ProviderStore>& AppState::providers() const { return *providers_; }
Locked<stores::SettingsStore>& AppState::settings() const { return *settings_; }
Locked<stores::WorkspaceSettingsStore>& AppState::workspace_settings() const { return *workspace_settings_; }
Locked<browser::AppTabs>& AppState::app_tabs() const { return *app_tabs_; }
Locked<companies::CompanyStore>& AppState::companies() const { return *companies_; }
Locked<secrets::FileSecrets>& AppState::secrets() const { return *secrets_; }
Locked<fs_inputs::FsInputStore>& AppState::fs_inputs() const { return *fs_inputs_; }
Locked<staff::StaffStore>& AppState::staff() const { return *staff_; }
Locked<groups::GroupStore>& AppState::groups() const { return *groups_; }

std::shared_ptr<AppState> AppState::new_in_dir(fs::path data_dir, std::shared_ptr<stores::SessionStart> sessions)
{
    // A failure here is logged and the start goes on with the same folder; the later steps do not
    // test for it.
    if (auto made = stores::create_private_dir(data_dir); !made)
        log::raw("PeluNox: cannot create data dir " + data_dir.string() + " \xE2\x80\x94 " +
                 made.error().message() +
                 ". Set PELUNOX_DATA_DIR or move the app to a writable folder.");
    // One an older version made, or the user's umask left open to others,
    // is made private before anything is read from it.
    (void)stores::tighten_private_tree(data_dir);
    // Made before the constructor runs, because its stores work under config and activity and some
    // of them read there at once.
    for (const char* sub : {"config", "secretary", "activity"})
        (void)stores::create_private_dir(data_dir / sub);
    auto state = std::shared_ptr<AppState>(new AppState(data_dir, std::move(sessions)));
    // Seeding works on the state's own skill manager, so it has to follow the construction. A
    // start that seeds nothing logs nothing.
    if (unsigned seeded = skills::seed_tavrin(state->skills, data_dir); seeded != 0)
        log::message_line(fmt::format("Seeded {} skills from the tavrin catalog", seeded), log::Level::Info, true);
    return state;
}

std::shared_ptr<AppState> AppState::create() { return new_in_dir(models::resolve_data_dir()); }

skills::SkillManager AppState::skills_for_company(std::string_view company_id)
{
    // Normalizing comes first, so that different spellings of one id share one manager. The
    // default company is served by skills and gets no entry in the map, which keeps it from
    // appearing twice in all_skills.
    std::string id = models::normalize_company_id(company_id);
    if (id == models::default_company_id)
        return skills;
    // Search and insertion happen under one lock, so two first calls for one company build one
    // manager. The search also spares building a manager that emplace would throw away. The caller
    // gets a copy, not a reference into the map.
    return company_skills->with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end())
            it = map.emplace(id, skills::SkillManager::for_company(data_dir, id)).first;
        return it->second;
    });
}

std::vector<skills::SkillManager> AppState::all_skills()
{
    // The default company's manager comes first, followed by those that skills_for_company has
    // made so far. A company not asked for since the start is not in the list; if there was none,
    // the result has one element.
    std::vector<skills::SkillManager> out{skills};
    company_skills->with([&](auto& map) {
        for (const auto& [id, manager] : map)
            out.push_back(manager);
    });
    return out;
}

// The copy is taken under the lock and belongs to the caller: later changes to the tabs do not
// show in it, nor do changes to it reach the state.
browser::AppTabs AppState::app_tabs_snapshot() { return app_tabs_->get(); }

bool AppState::webapp_browser_headless()
{
    return settings_->with([](const stores::SettingsStore& s) {
        // An unset option counts as headless; only an explicit false turns it off.
        return s.settings().debug.browser_headless.value_or(true);
    });
}

}  // namespace pelunox::app
