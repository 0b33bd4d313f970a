#pragma once
// The composition root: one AppState per process, built once by
// AppState::new_in_dir and shared by every task, handler and command.
// Each store sits behind its own lock; managers of the background services
// do their own locking. A subsystem that owns a manager adds its member here
// when it is built.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "companies/company_store.hpp"
#include "core/locked.hpp"
#include "events/bus.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "models/surface.hpp"
#include "secrets/secrets_store.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::app {

template <typename T>
using SharedLocked = std::shared_ptr<Locked<T>>;

class AppState {
public:
    // Builds every store over the data directory (creating it and its config/,
    // secretary/ and activity/ folders). Never fails: a folder that cannot be
    // created is reported on standard error and the stores start empty.
    static std::shared_ptr<AppState> new_in_dir(std::filesystem::path data_dir);
    // new_in_dir of models::resolve_data_dir().
    static std::shared_ptr<AppState> create();

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Locked<stores::SessionStore> sessions;
    Locked<stores::WorkspaceStore> workspaces;
    Locked<stores::ProviderStore> providers;
    Locked<stores::SettingsStore> settings;
    Locked<stores::WorkspaceSettingsStore> workspace_settings;
    Locked<browser::AppTabs> app_tabs;
    // Session id -> scope key of the web app whose learning pipeline it runs.
    SharedLocked<std::map<std::string, std::string>> pipeline_sessions;
    // Ids of the mobile devices the plugin host reported connected.
    SharedLocked<std::set<std::string>> mobile_devices;
    // Session id -> notes waiting for a running pipeline's page driver.
    SharedLocked<std::map<std::string, std::vector<std::string>>> pipeline_notes;
    const std::filesystem::path data_dir;
    // Per-target subscribers and the global channel.
    events::EventBus events;
    Locked<companies::CompanyStore> companies;
    Locked<secrets::FileSecrets> secrets;
    // "app"; "manager" in the manager role and the desktop's embedded manager.
    Locked<std::string> process_role;
    // Watched files and folders that feed input entries.
    Locked<fs_inputs::FsInputStore> fs_inputs;
    // Base address of this process's HTTP API.
    Locked<std::string> local_api_base;
    // The front end this process serves.
    Locked<models::Surface> surface;
    // Standalone app-tab windows; only the desktop role registers a handle.
    std::shared_ptr<app_windows::AppWindows> app_windows = std::make_shared<app_windows::AppWindows>();
    // Session id -> goal of the session's latest turn (written by the run,
    // read by the next turn's set-up).
    SharedLocked<std::map<std::string, std::string>> session_goals =
        std::make_shared<Locked<std::map<std::string, std::string>>>();

    void push_pipeline_note(const std::string& session_id, std::string note);
    std::vector<std::string> drain_pipeline_notes(const std::string& session_id);
    browser::AppTabs app_tabs_snapshot();
    // False only when the debug settings say browser_headless is false.
    bool webapp_browser_headless();

private:
    explicit AppState(std::filesystem::path dir);
};

}  // namespace pelunox::app
