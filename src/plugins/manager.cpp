#include "plugins/manager.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "platform/backend_error.hpp"
#include "plugins/folders.hpp"
#include "plugins/names.hpp"
#include "plugins/say.hpp"
#include "plugins/script_host.hpp"
#include "stores/files.hpp"

namespace pelunox::plugins {

namespace {

std::map<std::string, PersistedState> read_state_file(const fs::path& path)
{
    std::map<std::string, PersistedState> out;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = parse_json(ss.str(), {.allow_top_level_duplicates = true});
    if (!doc || !doc->is_object())
        return out;
    for (const auto& [name, value] : doc->items())
        out[name] = state_from_json(value);
    return out;
}

std::vector<ConnectorConfig> read_connectors(const fs::path& plugin_dir)
{
    std::vector<ConnectorConfig> out;
    std::error_code ec;
    fs::directory_iterator it(plugin_dir / "connectors", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec))
            continue;
        if (auto c = load_connector_config(it->path() / "connector.toml")) {
            c->dir = it->path();
            out.push_back(std::move(*c));
        }
    }
    return out;
}

bool sort_by_name(const EntryPtr& a, const EntryPtr& b) { return a->manifest.name < b->manifest.name; }

bool running_now(PluginEntry& e, uint16_t port, ScriptHost* host)
{
    if (port == 0)
        return false;
    if (e.manifest.runtime.type == "quickjs") {
        return host && host->running(e.manifest.name);
    }
    return child_alive(e.child);
}

}  // namespace

std::string base_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

PluginManager::PluginManager(fs::path data_dir)
    : data_dir_(std::move(data_dir)),
      plugins_dir_(data_dir_ / "config" / "plugins"),
      state_file_(data_dir_ / "data" / "plugins.json")
{
}

PluginManager::~PluginManager() = default;

std::shared_ptr<PluginManager> PluginManager::create(fs::path data_dir, std::shared_ptr<platform::ChildTrees> trees)
{
    std::shared_ptr<PluginManager> mgr(new PluginManager(std::move(data_dir)));
    mgr->trees_ = std::move(trees);
    (void)stores::create_private_dir(mgr->plugins_dir_);
    std::vector<fs::path> shipped = bundled_plugin_dirs();
    migrate_renamed_plugins(mgr->plugins_dir_, shipped);
    seed_shipped_plugins(mgr->plugins_dir_, shipped);
    mgr->reload();
    (void)stores::create_private_dir(mgr->data_dir_ / "config" / "ai" / "connectors");
    {
        std::lock_guard lock(mgr->mu_);
        mgr->seed_plugin_connectors_locked();
    }
    return mgr;
}

void PluginManager::reload()
{
    std::map<std::string, PersistedState> persisted = read_state_file(state_file_);
    std::lock_guard lock(mu_);
    std::error_code ec;
    fs::directory_iterator it(plugins_dir_, ec);
    if (ec)
        return;
    // Folders in name order, so that of two folders whose manifests carry
    // the same name the same one wins on every machine (the later one).
    std::vector<fs::path> folders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<PluginManifest> manifests;
    for (const fs::path& folder : folders) {
        auto path = find_plugin_manifest(folder);
        if (!path)
            continue;
        auto m = read_plugin_manifest(*path);
        if (!m)
            continue;
        m->dir = folder;
        manifests.push_back(std::move(*m));
    }
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const PluginManifest& a, const PluginManifest& b) { return a.name < b.name; });

    std::map<std::string, std::string> claims;  // normalised alias -> plugin name
    for (PluginManifest& m : manifests) {
        if (unicode_blank(m.api_alias))
            continue;
        m.api_alias = normalize_alias(m.api_alias);
        auto claim = claims.find(m.api_alias);
        if (claim == claims.end()) {
            claims.emplace(m.api_alias, m.name);
            continue;
        }
        say_err(fmt::format("[plugins] '{}': api_alias '{}' is already claimed by '{}' \u2014 alias dropped (edit "
                             ".claude-plugin/plugin.json pelunox.apiAlias to pick a unique one)",
                             m.name, m.api_alias, claim->second));
        platform::set_backend_error(
            fmt::format("Plugin '{}': api_alias '{}' conflicts with plugin '{}' \u2014 the alias was dropped. Fix the "
                        "plugin's .claude-plugin/plugin.json (unique pelunox.apiAlias) and reinstall it.",
                        m.name, m.api_alias, claim->second));
        m.api_alias.clear();
    }

    for (PluginManifest& m : manifests) {
        auto e = std::make_shared<PluginEntry>();
        EntryPtr old;
        if (auto found = entries_.find(m.name); found != entries_.end()) {
            old = found->second;
            entries_.erase(found);
        }
        if (old) {
            e->state = old->state_copy();
            std::lock_guard child_lock(old->child.mu);
            e->child.process = std::move(old->child.process);
            e->child.answered = std::exchange(old->child.answered, false);
            old->child.process.reset();
            e->token = old->token_copy();
        } else if (auto p = persisted.find(m.name); p != persisted.end()) {
            e->state = p->second;
        }
        e->tools = read_tool_defs(m.dir);
        auto node_list = read_node_list(m.dir);
        for (const std::string& problem : node_list.problems) {
            say_err(fmt::format("[plugins] '{}': nodes.json {}", m.name, problem));
            platform::set_backend_error(fmt::format(
                "Plugin '{}': nodes.json {}. Fix the plugin's nodes.json and reinstall it.", m.name, problem));
        }
        e->nodes = std::move(node_list.nodes);
        e->connectors = read_connectors(m.dir);
        e->manifest = std::move(m);
        entries_[e->manifest.name] = std::move(e);
    }
}

std::vector<EntryPtr> PluginManager::list() const
{
    std::vector<EntryPtr> out;
    {
        std::lock_guard lock(mu_);
        for (const auto& [name, e] : entries_)
            out.push_back(e);
    }
    std::stable_sort(out.begin(), out.end(), sort_by_name);
    return out;
}

Json PluginManager::list_json() const
{
    Json arr = Json::array();
    const std::shared_ptr<ScriptHost> host = script_host();
    for (const EntryPtr& e : list()) {
        const PluginManifest& m = e->manifest;
        Json j = Json::object();
        j["name"] = m.name;
        j["title"] = m.title;
        j["version"] = m.version;
        j["description"] = m.description;
        j["icon"] = m.icon;
        j["runtime"] = m.runtime.type;
        j["components"] = content_components(m.dir);
        j["api_alias"] = m.api_alias;
        j["ui"] = m.ui ? ui_to_json(*m.ui) : Json();
        Json tools = Json::array(), nodes = Json::array(), connectors = Json::array();
        for (const auto& t : e->tools)
            tools.push_back(t.name);
        for (const auto& n : e->nodes)
            nodes.push_back(n.kind);
        for (const auto& c : e->connectors)
            connectors.push_back(c.name);
        j["tools"] = std::move(tools);
        j["nodes"] = std::move(nodes);
        j["connectors"] = std::move(connectors);
        std::lock_guard lock(e->state_mu);
        Json status = Json::object();
        status["enabled"] = e->state.enabled;
        status["setup_done"] = e->state.setup_done;
        status["running"] = running_now(*e, e->state.port, host.get());
        status["port"] = e->state.port;
        status["last_error"] = e->state.last_error;
        j["status"] = std::move(status);
        arr.push_back(std::move(j));
    }
    Json out = Json::object();
    out["plugins"] = std::move(arr);
    return out;
}

EntryPtr PluginManager::get(std::string_view name) const
{
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

Result<void> PluginManager::set_enabled(std::string_view name, bool enabled)
{
    EntryPtr e = get(name);
    if (!e)
        return fail(fmt::format("plugin '{}' not found", name));
    if (!enabled)
        stop(name);
    e->update_state([&](PersistedState& s) { s.enabled = enabled; });
    save_state();
    return {};
}

void PluginManager::save_state() const
{
    Json map = Json::object();
    {
        std::lock_guard lock(mu_);
        for (const auto& [name, e] : entries_)
            map[name] = state_to_json(e->state_copy());
    }
    (void)stores::save_json_file(state_file_, map);  // a failed write is not reported
}

std::optional<std::pair<EntryPtr, PluginToolDef>> PluginManager::tool_owner(std::string_view tool) const
{
    for (const EntryPtr& e : list())
        for (const PluginToolDef& t : e->tools)
            if (t.name == tool)
                return std::make_pair(e, t);
    return std::nullopt;
}

EntryPtr PluginManager::node_owner(std::string_view kind) const
{
    for (const EntryPtr& e : list())
        for (const PluginNodeDef& n : e->nodes)
            if (n.kind == kind)
                return e;
    return nullptr;
}

EntryPtr PluginManager::runtime_owner(std::string_view runtime_id) const
{
    if (runtime_id == "plugin:mobile" || runtime_id == "remote_ws")
        return get("secretary-mobile");
    if (runtime_id.starts_with("plugin:"))
        return get(runtime_id.substr(7));
    return nullptr;
}

std::vector<std::pair<std::string, PluginToolDef>> PluginManager::agent_tool_defs() const
{
    std::vector<std::pair<std::string, PluginToolDef>> out;
    for (const EntryPtr& e : list())
        for (const PluginToolDef& t : e->tools)
            out.emplace_back(e->manifest.name, t);
    return out;
}

std::vector<std::pair<std::string, PluginToolDef>> PluginManager::enabled_tool_defs() const
{
    std::vector<std::pair<std::string, PluginToolDef>> out;
    for (const EntryPtr& e : list()) {
        if (!e->state_copy().enabled)
            continue;
        for (const PluginToolDef& t : e->tools)
            out.emplace_back(e->manifest.name, t);
    }
    return out;
}

std::optional<Json> PluginManager::capabilities_for_connector(std::string_view connector) const
{
    for (const EntryPtr& e : list())
        if (auto caps = connector_capabilities_by_name(*e, connector))
            return caps;
    return std::nullopt;
}

EntryPtr PluginManager::entry_for_token(std::string_view token) const
{
    EntryPtr found;
    if (token.empty())
        return found;
    for (const EntryPtr& e : list()) {
        std::string mine = e->token_copy();
        if (mine.size() != token.size() || mine.empty())
            continue;
        unsigned char diff = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            diff |= static_cast<unsigned char>(mine[i] ^ token[i]);
        if (diff == 0 && !found)
            found = e;
    }
    return found;
}

std::shared_ptr<ScriptHost> PluginManager::script_host() const
{
    std::lock_guard lock(host_mu_);
    return host_;
}

void PluginManager::set_script_host(std::shared_ptr<ScriptHost> host)
{
    std::lock_guard lock(host_mu_);
    host_ = std::move(host);
}

std::shared_ptr<StartGate> PluginManager::start_gate(const std::string& name)
{
    std::lock_guard lock(start_gates_mu_);
    auto& slot = start_gates_[name];
    if (!slot)
        slot = std::make_shared<StartGate>();
    return slot;
}

EntryPtr PluginManager::connector_owner(std::string_view connector) const
{
    for (const EntryPtr& e : list())
        for (const ConnectorConfig& c : e->connectors)
            if (c.name == connector)
                return e;
    return nullptr;
}

std::optional<Json> connector_capabilities_by_name(const PluginEntry& entry, std::string_view connector)
{
    for (const ConnectorConfig& c : entry.connectors)
        if (c.name == connector)
            if (auto caps = connector_capabilities(c))
                return caps;
    return std::nullopt;
}

}  // namespace pelunox::plugins
