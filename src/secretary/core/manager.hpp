#pragma once
// SecretaryManager: the one in-memory owner of every company's Secretary
// configuration and of the registries the Secretary's long-running parts
// share. Built once with the application state; every read hands out a
// copy.
//
// Files (under the data directory): "config/secretary.json" for the default
// company, "config/secretary.<sanitised id>.json" for each other company,
// "data/secretary_daemon.json" for the watchers' per-app records; all are
// written whole (0600) and pretty-printed.
//
// Changing an app or a configuration goes through update_config or
// update_webapp: under a per-company lock (and the file's lock, shared with
// other processes) the file is read again, the change is applied and the
// whole record written, so two changes of one company never undo each
// other. save/save_for replace a whole configuration under the same lock.
//
// Locks: the cache locks (default_config, company_configs) are held only to
// copy, look up or replace an entry, never across a file access, and never
// two at once. The per-company update lock is taken before any cache lock
// and held across its file access; nothing else is taken while it is held
// except a cache lock for the final replace. The channel store's lock may be
// held while calling into the manager, never the reverse.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/forward.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/locked.hpp"
#include "secretary/core/browser_registry.hpp"
#include "secretary/core/network_hooks.hpp"
#include "secretary/core/records.hpp"
#include "secrets/forward.hpp"

namespace pelunox::input_rules {
struct UidContract;
struct WebAppOwner;
}  // namespace pelunox::input_rules

namespace pelunox::secretary {

// How the app's adapter skill names inbox senders (owner_lookup.hpp), asked
// with the application the lookup runs for.
using InboxContractSource =
    std::function<input_rules::UidContract(const SecretaryHandle& state, const input_rules::WebAppOwner& owner)>;

// A watcher's record of what it already published for one app.
struct DaemonSeen {
    // Inbox row id -> (last message text, its timestamp text).
    std::map<std::string, std::pair<std::string, std::string>> last;
    // Marks of published messages, oldest first.
    std::vector<std::int64_t> seen;

    bool empty() const { return last.empty() && seen.empty(); }
    bool operator==(const DaemonSeen&) const = default;
    Json to_json() const;
    static Result<DaemonSeen> from_json(const Json& v);
};

// How a long-running part of the Secretary waits the given time; empty: a
// timer.
using SecretaryPause = std::function<Awaitable<void>(std::chrono::milliseconds)>;

// How the watchers wait and how long a minute of an app's refresh period is.
// The default is a timer and 60 s; only tests put in others, to run cycles
// quickly, count them and act between them.
struct WatcherClock {
    SecretaryPause pause;  // empty: a timer
    std::chrono::milliseconds refresh_minute{60000};
};

namespace manager {
// "config/secretary.json" or "config/secretary.<sanitised id>.json".
std::filesystem::path config_path_for(const std::filesystem::path& data_dir, std::string_view company);
// The app id, or sanitised id + "/" + app id; nothing for an invalid app id.
std::optional<std::string> daemon_seen_key(std::string_view company, std::string_view app_id);
// One company's configuration from disk: the default record when the file
// is missing; an unreadable file is set aside and reported in `problem`.
// A blank company_id is filled with the normalised company.
SecretaryConfig load_config_for(const std::filesystem::path& data_dir, std::string_view company,
                                std::string* problem = nullptr);
// Middle parts of "config/secretary.<id>.json" (not "default"), ascending.
std::vector<std::string> extra_company_ids(const std::filesystem::path& data_dir);
}  // namespace manager

class SecretaryManager {
public:
    // Reads the default company's configuration and every other company's
    // file, resetting their transient states. (SecretaryManager::new.)
    static std::shared_ptr<SecretaryManager> create(std::filesystem::path data_dir);

    SecretaryManager(const SecretaryManager&) = delete;
    SecretaryManager& operator=(const SecretaryManager&) = delete;

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // ---- the default company ----
    SecretaryConfig load() const;
    Result<void> save(const SecretaryConfig& config);
    bool enabled() const;
    // company_id is "default" on the copy.
    std::optional<WebApp> webapp(std::string_view app_id) const;

    // ---- per company (the company text is normalised first) ----
    SecretaryConfig load_for(std::string_view company) const;
    Result<void> save_for(std::string_view company, const SecretaryConfig& config);
    bool enabled_for(std::string_view company) const;
    // company_id on the copy is the normalised company.
    std::optional<WebApp> webapp_for(std::string_view company, std::string_view app_id) const;
    // Inserts or replaces the app under its own (valid) id.
    Result<void> save_webapp_for(std::string_view company, const WebApp& app);
    Result<void> remove_webapp_for(std::string_view company, std::string_view app_id);

    // Re-reads the company's configuration under its update lock, applies
    // `change` and writes it; a failed change writes nothing. Returns the
    // configuration as written.
    Result<SecretaryConfig> update_config(std::string_view company,
                                          const std::function<Result<void>(SecretaryConfig&)>& change);
    // update_config for one existing app: `change` sees the stored record
    // (its id cannot be changed). Fails for an unknown or invalid app id.
    // Returns the app as written (company_id set to the normalised company).
    Result<WebApp> update_webapp(std::string_view company, std::string_view app_id,
                                 const std::function<void(WebApp&)>& change);

    // ---- by app id alone ----
    std::string company_for_app(std::string_view app_id) const;
    std::string company_of(const WebApp& app) const;
    std::optional<std::pair<std::string, WebApp>> webapp_any(std::string_view app_id) const;
    SecretaryConfig load_for_app(std::string_view app_id) const;
    Result<void> save_for_app(std::string_view app_id, const SecretaryConfig& config);
    bool enabled_for_app(std::string_view app_id) const;
    Result<void> save_webapp(const WebApp& app);
    Result<void> remove_webapp(std::string_view app_id);
    // Removes the app's learned and paired inputs ("manager.chat", source
    // empty or "analysis") and refreshes its channel's capabilities.
    Result<void> clear_app_inputs(connectors::ConnectorManager& connectors, const WebApp& app);
    // The default company first, then the cached companies by key, ascending.
    std::vector<std::pair<std::string, SecretaryConfig>> all_configs() const;

    // Configurations found unreadable (set aside) since start: company ->
    // what was wrong. Shown by the status until the company is saved again.
    std::map<std::string, std::string> config_problems() const;

    // ---- paths and keys (nothing for an invalid app id) ----
    std::optional<std::filesystem::path> profile_dir(std::string_view app_id) const;
    std::optional<std::filesystem::path> profile_dir_for(std::string_view company, std::string_view app_id) const;
    // One key per profile folder: the app scope key.
    static std::optional<std::string> browser_key_for(std::string_view company, std::string_view app_id);

    // ---- the session token, kept in the secrets store ----
    // Stores the token under session_secret_key_for and puts its reference
    // on the app (through update_webapp); an empty token clears the reference.
    Result<void> set_session_auth(Locked<secrets::FileSecrets>& secrets, std::string_view company,
                                  std::string_view app_id, std::string token);
    // The app's session token, or nothing.
    static std::optional<std::string> session_auth_of(Locked<secrets::FileSecrets>& secrets, const WebApp& app);
    // Moves session tokens that files still hold in the clear into the
    // secrets store (run once when the application state is built).
    void move_session_tokens(Locked<secrets::FileSecrets>& secrets);

    // ---- the watchers' per-app records ----
    DaemonSeen load_daemon_seen_for(std::string_view company, std::string_view app_id) const;
    Result<void> save_daemon_seen_for(std::string_view company, std::string_view app_id, const DaemonSeen& record);
    Result<void> drop_daemon_seen_for(std::string_view company, std::string_view app_id);

    // ---- shared registries (their operations belong to their users) ----
    // Open app browsers by browser key, and the headless ones.
    BrowserRegistry& browsers() { return browsers_; }
    // The presence script's registration on each page session of those
    // browsers (pool/keep_alive.hpp): page session id -> script identifier.
    Locked<std::map<std::string, std::string>>& presence_scripts() { return presence_scripts_; }
    // Channel ids whose watcher runs.
    Locked<std::map<std::string, bool>>& daemons() { return daemons_; }
    // Login verifications in progress: app scope key -> token.
    Locked<std::map<std::string, std::uint64_t>>& verifying() { return verifying_; }
    // A token for a new verification, never handed out before by this manager.
    std::uint64_t next_verify_token() { return verify_tokens_.fetch_add(1); }
    // The apps a learning or improvement run holds: app scope keys
    // (pipeline/run/claim.hpp).
    Locked<std::set<std::string>>& run_claims() const { return run_claims_; }
    // The lock of each app's skill folder by app scope key
    // (pipeline/improve/folder.hpp); a lock, once made, stays.
    Locked<std::map<std::string, std::shared_ptr<AsyncMutex>>>& skill_folder_locks() { return skill_folder_locks_; }

    // ---- how the long-running parts wait ----
    // The clock of this application's watchers; a test sets its own on the
    // application it built, read by each wait from then on.
    WatcherClock watcher_clock() const { return watcher_clock_.get(); }
    void set_watcher_clock(WatcherClock clock) { watcher_clock_.set(std::move(clock)); }

    // ---- how its browsers start ----
    // The launch options (other than profile folder and headless) of every
    // browser the pool opens for this application; the default options until
    // a test puts in its own, read by each launch from then on.
    browser_automation::browser::BrowserProfileConfig browser_launch_options() const
    {
        return browser_launch_options_.get();
    }
    void set_browser_launch_options(browser_automation::browser::BrowserProfileConfig base)
    {
        browser_launch_options_.set(std::move(base));
    }
    // How the sign-in watch waits between its checks (empty: a timer); a
    // test puts in its own to keep its runs short and to act between them.
    SecretaryPause sign_in_pause() const { return sign_in_pause_.get(); }
    void set_sign_in_pause(SecretaryPause pause) { sign_in_pause_.set(std::move(pause)); }

    // ---- what the network-app runtime fills in ----
    // Pairing's hooks for this application's network apps; empty (every app
    // a browser app) until that runtime installs its own at start.
    pairing::NetworkHooks network_hooks() const { return network_hooks_.get(); }
    void set_network_hooks(pairing::NetworkHooks hooks) { network_hooks_.set(std::move(hooks)); }
    // The channel maker's hand-over of this application's network apps;
    // empty (every app gets a browser channel) until then.
    channels_api::NetworkHandOver network_hand_over() const { return network_hand_over_.get(); }
    void set_network_hand_over(channels_api::NetworkHandOver hand_over)
    {
        network_hand_over_.set(std::move(hand_over));
    }

    // ---- what the skill runtime fills in ----
    // How this application's apps name their inbox senders; empty (every app
    // "undeclared") until the skill runtime installs its own at start.
    InboxContractSource inbox_contract_source() const { return inbox_contract_source_.get(); }
    void set_inbox_contract_source(InboxContractSource source) { inbox_contract_source_.set(std::move(source)); }

    // For the application reset: takes every browser out of the registry
    // (and the headless marks), closes them one after another with
    // graceful_close, then forgets the configurations in memory (the default
    // company's becomes the default record) and the running watchers.
    // Nothing is saved.
    Awaitable<void> shutdown_for_reset();

private:
    explicit SecretaryManager(std::filesystem::path data_dir);

    std::mutex& update_lock(const std::string& key);
    // Cache key of a company: the sanitised id ("default" for the default company).
    static std::string cache_key(std::string_view company);
    void store_in_cache(const std::string& key, SecretaryConfig config);
    void note_problem(const std::string& key, std::string problem) const;
    // A configuration read from disk (not cached); an unreadable file is set
    // aside and noted.
    SecretaryConfig read_uncached(std::string_view company) const;
    Result<void> write_config(std::string_view company, const SecretaryConfig& config);

    std::filesystem::path data_dir_;
    mutable Locked<SecretaryConfig> default_config_;
    mutable Locked<std::map<std::string, SecretaryConfig>> company_configs_;
    BrowserRegistry browsers_;
    Locked<std::map<std::string, std::string>> presence_scripts_;
    Locked<std::map<std::string, bool>> daemons_;
    Locked<std::map<std::string, std::uint64_t>> verifying_;
    std::atomic<std::uint64_t> verify_tokens_{0};
    mutable Locked<std::set<std::string>> run_claims_;
    Locked<std::map<std::string, std::shared_ptr<AsyncMutex>>> skill_folder_locks_;
    mutable Locked<std::map<std::string, std::string>> problems_;
    // Per-company update locks (never removed, so references stay valid).
    Locked<std::map<std::string, std::unique_ptr<std::mutex>>> update_locks_;
    mutable std::mutex daemon_seen_lock_;
    Locked<WatcherClock> watcher_clock_;
    Locked<browser_automation::browser::BrowserProfileConfig> browser_launch_options_;
    Locked<SecretaryPause> sign_in_pause_;
    Locked<pairing::NetworkHooks> network_hooks_;
    Locked<channels_api::NetworkHandOver> network_hand_over_;
    Locked<InboxContractSource> inbox_contract_source_;
};

}  // namespace pelunox::secretary
