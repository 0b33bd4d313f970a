#pragma once
// PluginManager: the registry of installed plugins (one per data directory),
// their persisted run state in "data/plugins.json", the start of their
// services, calls into them, stop and setup, install and uninstall. Created
// with PluginManager::create, which seeds the shipped plugins and connector
// kinds and loads the registry; the application state keeps it in its
// ManagerSlot (plugins/forward.hpp) and hands that slot to its subsystems.
//
//   auto mgr = plugins::PluginManager::create(data_dir);
//   app->plugins->set(mgr);
//   auto url = co_await mgr->ensure_started("weather");   // "http://127.0.0.1:PORT"
//   auto reply = co_await mgr->call("weather", "POST", "/tools/now", Json{{"city", "Oslo"}});
//
// Lock order: the registry mutex before an entry's state mutex before its
// child mutex; none is held across a network wait. Starts and setups of one
// plugin are serialised by a per-plugin start lock, so two concurrent starts
// share one process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "platform/forward.hpp"
#include "plugins/connection_pool.hpp"
#include "plugins/entry.hpp"
#include "plugins/forward.hpp"
#include "plugins/install.hpp"
#include "plugins/start_gate.hpp"

namespace pelunox::plugins {

class ScriptHost;

namespace fs = std::filesystem;

using EntryPtr = std::shared_ptr<PluginEntry>;

class PluginManager : public std::enable_shared_from_this<PluginManager> {
public:
    // Creates the folders, removes the renamed legacy plugin, seeds the
    // shipped plugins, loads the registry and seeds the connector kinds.
    // Never fails. A plugin's setup script is held in `trees` while it runs
    // (see platform::ChildTrees), so that the program's orderly end stops it.
    static std::shared_ptr<PluginManager> create(fs::path data_dir,
                                                 std::shared_ptr<platform::ChildTrees> trees = nullptr);
    ~PluginManager();

    const fs::path& data_dir() const { return data_dir_; }
    const fs::path& plugins_dir() const { return plugins_dir_; }
    const fs::path& state_file() const { return state_file_; }

    // ---- registry ----
    void reload();
    std::vector<EntryPtr> list() const;
    Json list_json() const;
    EntryPtr get(std::string_view name) const;
    Result<void> set_enabled(std::string_view name, bool enabled);
    void save_state() const;
    std::optional<std::pair<EntryPtr, PluginToolDef>> tool_owner(std::string_view tool) const;
    EntryPtr node_owner(std::string_view kind) const;
    EntryPtr runtime_owner(std::string_view runtime_id) const;
    // The first plugin (in list order) that declares a connector kind of
    // exactly this name.
    EntryPtr connector_owner(std::string_view connector) const;
    // Every tool of every plugin (disabled ones included), in list order.
    std::vector<std::pair<std::string, PluginToolDef>> agent_tool_defs() const;
    // The tools of the enabled plugins only: what a turn offers the model.
    std::vector<std::pair<std::string, PluginToolDef>> enabled_tool_defs() const;
    std::optional<Json> capabilities_for_connector(std::string_view connector) const;
    // The plugin whose current token equals the presented one (compared in
    // constant time; an empty token never matches).
    EntryPtr entry_for_token(std::string_view token) const;

    // ---- services ----
    Awaitable<Result<std::string>> ensure_started(std::string name);
    // Points the plugin processes at the application's API on `api_port`
    // (host_url), then starts every enabled service.
    Awaitable<void> start_all(uint16_t api_port);
    // The address this manager's plugin processes reach the local API at:
    // "http://127.0.0.1:8090" until start_all gives the application's port.
    static constexpr const char* kDefaultHostUrl = "http://127.0.0.1:8090";
    std::string host_url() const;
    void set_host_url(std::string url);
    Awaitable<Result<Json>> call(std::string name, std::string method, std::string path, std::optional<Json> body);
    void stop(std::string_view name);
    // Stops every service process and script host, clears the pids, saves.
    void shutdown_all();
    // Runs "setup.sh" once; the log text, "already set up", or the error.
    Result<std::string> setup(std::string_view name);
    // setup under the plugin's start gate (what the API and starts use).
    Awaitable<Result<std::string>> setup_locked(std::string name);

    // ---- script host ----
    // The host that runs this manager's script plugins (null: none given, so
    // they cannot start). Set where the manager is wired; may be replaced.
    std::shared_ptr<ScriptHost> script_host() const;
    void set_script_host(std::shared_ptr<ScriptHost> host);

    // How long a starting service has to answer its health probe (20 s);
    // a test lowers it. Set before the starts it is meant for.
    static constexpr std::chrono::seconds kDefaultHealthLimit{20};
    std::chrono::seconds health_limit() const { return std::chrono::seconds(health_limit_s_.load()); }
    void set_health_limit(std::chrono::seconds limit) { health_limit_s_ = limit.count(); }

    // ---- install ----
    Awaitable<Result<std::string>> install(std::string source);
    // The caps an install unpacks an archive within; a test lowers them.
    // Set before the installs they are meant for.
    ArchiveLimits archive_limits() const { return {max_entries_.load(), max_bytes_.load()}; }
    void set_archive_limits(ArchiveLimits limits)
    {
        max_entries_ = limits.max_entries;
        max_bytes_ = limits.max_bytes;
    }
    Result<void> uninstall(std::string_view name);

private:
    explicit PluginManager(fs::path data_dir);

    std::shared_ptr<StartGate> start_gate(const std::string& name);
    Awaitable<Result<std::string>> start_script(EntryPtr entry);
    // `moves`: how many times this start already moved to a fresh port
    // because another program answered on the one it had picked;
    // `exited_on`: the port it moved from because the service exited there
    // before it answered (0: it did not).
    Awaitable<Result<std::string>> start_service(EntryPtr entry, int moves = 0, uint16_t exited_on = 0);
    void seed_plugin_connectors_locked();

    fs::path data_dir_;
    std::shared_ptr<platform::ChildTrees> trees_;
    fs::path plugins_dir_;
    fs::path state_file_;
    mutable std::mutex mu_;
    std::map<std::string, EntryPtr, std::less<>> entries_;
    mutable std::mutex host_mu_;
    std::shared_ptr<ScriptHost> host_;
    std::mutex start_gates_mu_;
    std::map<std::string, std::shared_ptr<StartGate>, std::less<>> start_gates_;
    std::atomic<std::int64_t> health_limit_s_{kDefaultHealthLimit.count()};
    mutable std::mutex host_url_mu_;
    std::string host_url_ = kDefaultHostUrl;
    std::atomic<std::uint64_t> max_entries_{ArchiveLimits{}.max_entries};
    std::atomic<std::uint64_t> max_bytes_{ArchiveLimits{}.max_bytes};
    // The idle connections to the services of this manager's plugins, kept
    // by their calls for the next call to the same port.
    std::shared_ptr<ConnectionPool> connections_ = std::make_shared<ConnectionPool>();
};

std::optional<Json> connector_capabilities_by_name(const PluginEntry& entry, std::string_view connector);

// Seeding steps run by create (in the order named).
void migrate_renamed_plugins(const fs::path& plugins_dir, const std::vector<fs::path>& shipped_dirs);
void seed_shipped_plugins(const fs::path& plugins_dir, const std::vector<fs::path>& shipped_dirs);

// "http://127.0.0.1:{port}".
std::string base_url(uint16_t port);

}  // namespace pelunox::plugins
