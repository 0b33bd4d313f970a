#include "secretary/core/manager.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secrets/secrets_store.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecretRef = "secret:";

// The copy a caller gets of an app: company_id says where it was found.
WebApp owned_copy(const WebApp& app, std::string company)
{
    WebApp out = app;
    out.company_id = std::move(company);
    return out;
}

std::optional<WebApp> find_app(const SecretaryConfig& config, std::string_view app_id, const std::string& company)
{
    auto it = config.webapps.find(std::string(app_id));
    if (it == config.webapps.end())
        return std::nullopt;
    return owned_copy(it->second, company);
}

fs::path daemon_seen_path(const fs::path& data_dir) { return data_dir / "data" / "secretary_daemon.json"; }

// The watchers' records as the file holds them; a file that cannot be read
// is set aside and counts as holding none.
std::map<std::string, DaemonSeen> read_daemon_seen(const fs::path& path)
{
    std::map<std::string, DaemonSeen> out;
    auto doc = stores::read_state_file(path);
    if (!doc)
        return out;
    if (!doc->is_object()) {
        stores::set_aside_corrupt(path, "expected an object");
        return out;
    }
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        auto record = DaemonSeen::from_json(it.value());
        if (!record) {
            stores::set_aside_corrupt(path, "record `" + it.key() + "`: " + record.error().to_string());
            return {};
        }
        out.insert_or_assign(it.key(), std::move(*record));
    }
    return out;
}

Result<void> write_daemon_seen(const fs::path& path, const std::map<std::string, DaemonSeen>& records)
{
    Json doc = Json::object();
    for (const auto& [key, record] : records)
        doc[key] = record.to_json();
    return stores::save_json_file(path, doc);
}

}  // namespace

// ---- DaemonSeen ----

Json DaemonSeen::to_json() const
{
    Json out = Json::object();
    Json rows = Json::object();
    for (const auto& [rid, pair] : last)
        rows[rid] = Json::array({pair.first, pair.second});
    out["last"] = std::move(rows);
    out["seen"] = seen;
    return out;
}

Result<DaemonSeen> DaemonSeen::from_json(const Json& v)
{
    if (!v.is_object())
        return fail("expected an object");
    DaemonSeen out;
    if (auto it = v.find("last"); it != v.end()) {
        if (!it->is_object())
            return fail("`last`: expected an object");
        for (auto row = it->begin(); row != it->end(); ++row) {
            const Json& pair = row.value();
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return fail("`last." + row.key() + "`: expected two texts");
            out.last.insert_or_assign(row.key(), std::pair{pair[0].get<std::string>(), pair[1].get<std::string>()});
        }
    }
    if (auto it = v.find("seen"); it != v.end()) {
        if (!it->is_array())
            return fail("`seen`: expected an array");
        for (const auto& mark : *it) {
            if (!mark.is_number_integer())
                return fail("`seen`: expected integers");
            out.seen.push_back(mark.get<std::int64_t>());
        }
    }
    return out;
}

// ---- files and ids ----

namespace manager {

fs::path config_path_for(const fs::path& data_dir, std::string_view company)
{
    if (is_default_company(company))
        return data_dir / "config" / "secretary.json";
    return data_dir / "config" / ("secretary." + models::sanitize_company_id(company) + ".json");
}

std::optional<std::string> daemon_seen_key(std::string_view company, std::string_view app_id)
{
    return app_scope_key(company, app_id);
}

SecretaryConfig load_config_for(const fs::path& data_dir, std::string_view company, std::string* problem)
{
    auto path = config_path_for(data_dir, company);
    SecretaryConfig config;
    auto read = config::read_config_file(path);
    if (read) {
        if (*read)
            config = std::move(**read);
    } else {
        std::string reason = read.error().to_string();
        stores::set_aside_corrupt(path, reason);
        if (problem)
            *problem = std::move(reason);
    }
    if (unicode_blank(config.company_id))
        config.company_id = models::normalize_company_id(company);
    return config;
}

std::vector<std::string> extra_company_ids(const fs::path& data_dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(data_dir / "config", ec);
    if (ec)
        return out;
    constexpr std::string_view kHead = "secretary.";
    constexpr std::string_view kTail = ".json";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (name.size() <= kHead.size() + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail))
            continue;
        std::string middle = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
        if (middle != models::default_company_id)
            out.push_back(std::move(middle));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace manager

// ---- construction ----

SecretaryManager::SecretaryManager(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

std::shared_ptr<SecretaryManager> SecretaryManager::create(fs::path data_dir)
{
    auto manager = std::shared_ptr<SecretaryManager>(new SecretaryManager(std::move(data_dir)));
    std::string problem;
    auto config = config::load_config(manager->data_dir_, &problem);
    config::normalize_transient_states(config);
    *manager->default_config_.lock() = std::move(config);
    if (!problem.empty())
        manager->note_problem(std::string(models::default_company_id), std::move(problem));
    for (const auto& id : manager::extra_company_ids(manager->data_dir_)) {
        problem.clear();
        auto other = manager::load_config_for(manager->data_dir_, id, &problem);
        config::normalize_transient_states(other);
        manager->store_in_cache(cache_key(id), std::move(other));
        if (!problem.empty())
            manager->note_problem(cache_key(id), std::move(problem));
    }
    return manager;
}

std::string SecretaryManager::cache_key(std::string_view company)
{
    // One file, one entry: "Acme Co" and "AcmeCo" share a file, so they
    // share the cached configuration too. A company whose id keeps none of
    // the file-name characters is still not the default company.
    if (is_default_company(company))
        return std::string(models::default_company_id);
    std::string sanitized = models::sanitize_company_id(company);
    return sanitized == models::default_company_id ? models::normalize_company_id(company) : sanitized;
}

void SecretaryManager::store_in_cache(const std::string& key, SecretaryConfig config)
{
    company_configs_.with([&](auto& map) { map.insert_or_assign(key, std::move(config)); });
}

void SecretaryManager::note_problem(const std::string& key, std::string problem) const
{
    log::warn("secretary",
              fmt::format("configuration of company {} could not be read and was set aside: {}", key, problem));
    problems_.with([&](auto& map) { map.insert_or_assign(key, std::move(problem)); });
}

std::mutex& SecretaryManager::update_lock(const std::string& key)
{
    return update_locks_.with([&](auto& map) -> std::mutex& {
        auto& slot = map[key];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        return *slot;
    });
}

Result<void> SecretaryManager::write_config(std::string_view company, const SecretaryConfig& config)
{
    auto path = manager::config_path_for(data_dir_, company);
    TRY(stores::atomic_write_text(path, config.to_file_text()));
    std::string key = cache_key(company);
    if (is_default_company(company))
        *default_config_.lock() = config;
    else
        store_in_cache(key, config);
    problems_.with([&](auto& map) { map.erase(key); });
    return ok();
}

SecretaryConfig SecretaryManager::read_uncached(std::string_view company) const
{
    std::string problem;
    auto config = manager::load_config_for(data_dir_, company, &problem);
    if (!problem.empty())
        note_problem(cache_key(company), std::move(problem));
    return config;
}

// ---- the default company ----

SecretaryConfig SecretaryManager::load() const { return *default_config_.lock(); }

Result<void> SecretaryManager::save(const SecretaryConfig& config) { return save_for(models::default_company_id, config); }

bool SecretaryManager::enabled() const { return default_config_.lock()->enabled; }

std::optional<WebApp> SecretaryManager::webapp(std::string_view app_id) const
{
    return find_app(*default_config_.lock(), app_id, std::string(models::default_company_id));
}

// ---- per company ----

SecretaryConfig SecretaryManager::load_for(std::string_view company) const
{
    if (is_default_company(company))
        return load();
    std::string key = cache_key(company);
    if (auto hit = company_configs_.with([&](auto& map) -> std::optional<SecretaryConfig> {
            auto it = map.find(key);
            return it == map.end() ? std::nullopt : std::optional(it->second);
        }))
        return std::move(*hit);
    auto config = read_uncached(company);
    // A save that landed while the file was read is newer than what was read.
    return company_configs_.with([&](auto& map) { return map.try_emplace(key, std::move(config)).first->second; });
}

Result<void> SecretaryManager::save_for(std::string_view company, const SecretaryConfig& config)
{
    std::string key = cache_key(company);
    std::lock_guard guard(update_lock(key));
    auto file_lock = TRY(stores::FileLock::acquire(manager::config_path_for(data_dir_, company)));
    if (is_default_company(company))
        return write_config(company, config);
    SecretaryConfig copy = config;
    copy.company_id = models::normalize_company_id(company);
    return write_config(company, copy);
}

Result<SecretaryConfig> SecretaryManager::update_config(std::string_view company,
                                                        const std::function<Result<void>(SecretaryConfig&)>& change)
{
    std::string key = cache_key(company);
    std::lock_guard guard(update_lock(key));
    auto path = manager::config_path_for(data_dir_, company);
    auto file_lock = TRY(stores::FileLock::acquire(path));
    // What the file holds now (another process may have written it); what
    // memory holds when there is no file or it had to be set aside.
    SecretaryConfig current;
    auto read = config::read_config_file(path);
    if (read && *read) {
        current = std::move(**read);
    } else {
        if (!read) {
            std::string reason = read.error().to_string();
            stores::set_aside_corrupt(path, reason);
            note_problem(key, std::move(reason));
        }
        current = load_for(company);
    }
    TRY(change(current));
    if (!is_default_company(company))
        current.company_id = models::normalize_company_id(company);
    TRY(write_config(company, current));
    return current;
}

Result<WebApp> SecretaryManager::update_webapp(std::string_view company, std::string_view app_id,
                                               const std::function<void(WebApp&)>& change)
{
    if (!valid_app_id(app_id))
        return fail(fmt::format("invalid app id '{}'", app_id));
    std::string id(app_id);
    WebApp written;
    TRY(update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        auto it = config.webapps.find(id);
        if (it == config.webapps.end())
            return fail(fmt::format("unknown web app '{}' in this company", id));
        change(it->second);
        it->second.id = id;
        written = it->second;
        return ok();
    }));
    return owned_copy(written, models::normalize_company_id(company));
}

bool SecretaryManager::enabled_for(std::string_view company) const { return load_for(company).enabled; }

std::optional<WebApp> SecretaryManager::webapp_for(std::string_view company, std::string_view app_id) const
{
    return find_app(load_for(company), app_id, models::normalize_company_id(company));
}

Result<void> SecretaryManager::save_webapp_for(std::string_view company, const WebApp& app)
{
    if (!valid_app_id(app.id))
        return fail(fmt::format("invalid app id '{}'", app.id));
    TRY(update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        config.webapps.insert_or_assign(app.id, app);
        return ok();
    }));
    return ok();
}

Result<void> SecretaryManager::remove_webapp_for(std::string_view company, std::string_view app_id)
{
    TRY(update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        config.webapps.erase(std::string(app_id));
        return ok();
    }));
    if (valid_app_id(app_id))
        TRY(drop_daemon_seen_for(company, app_id));
    return ok();
}

// ---- by app id alone ----

std::string SecretaryManager::company_for_app(std::string_view app_id) const
{
    std::string id(app_id);
    if (default_config_.lock()->webapps.contains(id))
        return std::string(models::default_company_id);
    if (auto hit = company_configs_.with([&](auto& map) -> std::optional<std::string> {
            for (const auto& [key, config] : map)
                if (config.webapps.contains(id))
                    return key;
            return std::nullopt;
        }))
        return *hit;
    for (const auto& company : manager::extra_company_ids(data_dir_))
        if (read_uncached(company).webapps.contains(id))
            return company;
    return std::string(models::default_company_id);
}

std::string SecretaryManager::company_of(const WebApp& app) const
{
    if (!unicode_blank(app.company_id))
        return models::normalize_company_id(app.company_id);
    return company_for_app(app.id);
}

std::optional<std::pair<std::string, WebApp>> SecretaryManager::webapp_any(std::string_view app_id) const
{
    const std::string def(models::default_company_id);
    if (auto app = webapp(app_id))
        return std::pair{def, std::move(*app)};
    if (auto hit = company_configs_.with([&](auto& map) -> std::optional<std::pair<std::string, WebApp>> {
            // The map is ordered by key, so the lowest id wins.
            for (const auto& [key, config] : map) {
                if (auto app = find_app(config, app_id, key))
                    return std::pair{key, std::move(*app)};
            }
            return std::nullopt;
        }))
        return hit;
    for (const auto& company : manager::extra_company_ids(data_dir_))
        if (auto app = find_app(read_uncached(company), app_id, company))
            return std::pair{company, std::move(*app)};
    return std::nullopt;
}

SecretaryConfig SecretaryManager::load_for_app(std::string_view app_id) const
{
    return load_for(company_for_app(app_id));
}

Result<void> SecretaryManager::save_for_app(std::string_view app_id, const SecretaryConfig& config)
{
    return save_for(company_for_app(app_id), config);
}

bool SecretaryManager::enabled_for_app(std::string_view app_id) const
{
    return enabled_for(company_for_app(app_id));
}

Result<void> SecretaryManager::save_webapp(const WebApp& app) { return save_webapp_for(company_of(app), app); }

Result<void> SecretaryManager::remove_webapp(std::string_view app_id)
{
    return remove_webapp_for(company_for_app(app_id), app_id);
}

Result<void> SecretaryManager::clear_app_inputs(connectors::ConnectorManager& connectors, const WebApp& app)
{
    auto updated = TRY(update_webapp(company_of(app), app.id, [](WebApp& stored) {
        std::erase_if(stored.inputs, [](const WebAppInput& input) {
            return input.id == "manager.chat" || input.source.empty() || input.source == "analysis";
        });
        stored.updated_at = stores::now_iso();
    }));
    channels_api::refresh_channel_capabilities(connectors, updated);
    return ok();
}

std::vector<std::pair<std::string, SecretaryConfig>> SecretaryManager::all_configs() const
{
    std::vector<std::pair<std::string, SecretaryConfig>> out;
    out.emplace_back(std::string(models::default_company_id), load());
    company_configs_.with([&](auto& map) {
        for (const auto& [key, config] : map)
            out.emplace_back(key, config);
    });
    return out;
}

std::map<std::string, std::string> SecretaryManager::config_problems() const { return *problems_.lock(); }

// ---- paths and keys ----

std::optional<fs::path> SecretaryManager::profile_dir(std::string_view app_id) const
{
    return profile_dir_for(models::default_company_id, app_id);
}

std::optional<fs::path> SecretaryManager::profile_dir_for(std::string_view company, std::string_view app_id) const
{
    if (!valid_app_id(app_id))
        return std::nullopt;
    if (is_default_company(company))
        return data_dir_ / "secretary" / std::string(app_id);
    return data_dir_ / ("secretary-" + models::sanitize_company_id(company)) / std::string(app_id);
}

std::optional<std::string> SecretaryManager::browser_key_for(std::string_view company, std::string_view app_id)
{
    return app_scope_key(company, app_id);
}

// ---- the session token ----

Result<void> SecretaryManager::set_session_auth(Locked<secrets::FileSecrets>& secrets, std::string_view company,
                                                std::string_view app_id, std::string token)
{
    auto key = session_secret_key_for(company, app_id);
    if (!key)
        return fail(fmt::format("invalid app id '{}'", app_id));
    std::string ref = token.empty() ? std::string() : std::string(kSecretRef) + *key;
    TRY(secrets.lock()->set(*key, std::move(token)));
    TRY(update_webapp(company, app_id, [&](WebApp& app) { app.session_auth = ref; }));
    return ok();
}

std::optional<std::string> SecretaryManager::session_auth_of(Locked<secrets::FileSecrets>& secrets, const WebApp& app)
{
    auto value = secrets::resolve_ref(*secrets.lock(), app.session_auth);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

void SecretaryManager::move_session_tokens(Locked<secrets::FileSecrets>& secrets)
{
    for (const auto& [key, config] : all_configs())
        for (const auto& [id, app] : config.webapps) {
            if (app.session_auth.empty() || app.session_auth.starts_with(kSecretRef))
                continue;
            if (auto moved = set_session_auth(secrets, key, id, app.session_auth); !moved)
                log::warn("secretary", fmt::format("could not move the session of {} into the secrets store: {}", id,
                                                   moved.error().message()));
        }
}

// ---- the watchers' per-app records ----

DaemonSeen SecretaryManager::load_daemon_seen_for(std::string_view company, std::string_view app_id) const
{
    auto key = manager::daemon_seen_key(company, app_id);
    if (!key)
        return {};
    std::lock_guard guard(daemon_seen_lock_);
    auto records = read_daemon_seen(daemon_seen_path(data_dir_));
    auto it = records.find(*key);
    return it == records.end() ? DaemonSeen{} : it->second;
}

Result<void> SecretaryManager::save_daemon_seen_for(std::string_view company, std::string_view app_id,
                                                    const DaemonSeen& record)
{
    auto key = manager::daemon_seen_key(company, app_id);
    if (!key)
        return fail(fmt::format("invalid app id '{}'", app_id));
    std::lock_guard guard(daemon_seen_lock_);
    auto path = daemon_seen_path(data_dir_);
    auto records = read_daemon_seen(path);
    if (record.empty())
        records.erase(*key);
    else
        records.insert_or_assign(*key, record);
    return write_daemon_seen(path, records);
}

Result<void> SecretaryManager::drop_daemon_seen_for(std::string_view company, std::string_view app_id)
{
    auto key = manager::daemon_seen_key(company, app_id);
    if (!key)
        return fail(fmt::format("invalid app id '{}'", app_id));
    std::lock_guard guard(daemon_seen_lock_);
    auto path = daemon_seen_path(data_dir_);
    auto records = read_daemon_seen(path);
    if (records.erase(*key) == 0)
        return ok();
    return write_daemon_seen(path, records);
}

}  // namespace pelunox::secretary

namespace pelunox::secretary {

boost::asio::awaitable<void> SecretaryManager::shutdown_for_reset()
{
    // take_all empties the registry and the headless marks before any close
    // starts, so nothing hands out a browser that is being closed.
    auto open = browsers_.take_all();
    for (auto& [key, browser] : open)
        co_await graceful_close(std::move(browser));
    *default_config_.lock() = SecretaryConfig{};
    company_configs_.lock()->clear();
    daemons_.lock()->clear();
}

}  // namespace pelunox::secretary
