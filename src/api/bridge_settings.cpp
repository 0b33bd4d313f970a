#include "api/bridge_settings.hpp"

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "auth_pelunox/account.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "core/text/unicode.hpp"
#include "ssh_deploy/binary.hpp"

namespace pelunox::api::remote {

namespace {

using bridge_config::BridgeConfig;

Json url_or_null(const std::optional<std::string>& url) { return url ? Json(*url) : Json(nullptr); }

Response unsaved_settings(const Error& error)
{
    return failure_reply(200, "could not save bridge settings: " + error.to_string());
}

// The stored configuration; a share that is on gets its key the first time
// it is shown.
Result<BridgeConfig> config_with_share_key(const std::filesystem::path& data_dir)
{
    BridgeConfig cfg = BridgeConfig::load(data_dir);
    if (!cfg.share.enabled || !cfg.share.key.empty())
        return cfg;
    return BridgeConfig::update(data_dir, [](BridgeConfig& now) {
        if (now.share.enabled && now.share.key.empty())
            now.share.key = bridge_config::generate_token();
    });
}

Json share_view(const BridgeConfig& cfg, connectors::BridgeRegistry& registry)
{
    Json share = Json::object();
    share["enabled"] = cfg.share.enabled;
    share["name"] = cfg.share.name;
    share["key"] = cfg.share.key;
    share["pending_requests"] = Json(registry.pending_requests.get());
    share["connections"] = Json(registry.connections.get());
    return share;
}

Json remote_view(const BridgeConfig& cfg)
{
    Json remote = Json::object();
    remote["host"] = cfg.remote.host;
    remote["ssh_port"] = cfg.remote.ssh_port;
    remote["ssh_user"] = cfg.remote.ssh_user;
    remote["bridge_port"] = cfg.remote.bridge_port;
    remote["deployed"] = cfg.remote.deployed;
    remote["last_error"] = cfg.remote.last_error;
    return remote;
}

Json pelunox_view(const BridgeConfig& cfg, bool logged_in)
{
    Json pelunox = Json::object();
    pelunox["enabled"] = cfg.pelunox.enabled;
    pelunox["service"] = cfg.pelunox.service;
    pelunox["url"] = cfg.pelunox.url;
    pelunox["logged_in"] = logged_in;
    pelunox["last_error"] = cfg.pelunox.last_error;
    return pelunox;
}

void apply_patch(BridgeConfig& cfg, const BridgeSettingsPatch& patch)
{
    if (patch.mode) {
        cfg.mode = *patch.mode == "remote" ? "remote" : "local";
        // A self-hosted relay must be deployed again before it is used.
        if (cfg.mode == "remote")
            cfg.remote.deployed = false;
    }
    if (patch.local_port)
        cfg.local_port = *patch.local_port;
    if (patch.host)
        cfg.remote.host = *patch.host;
    if (patch.ssh_port)
        cfg.remote.ssh_port = *patch.ssh_port;
    if (patch.ssh_user)
        cfg.remote.ssh_user = *patch.ssh_user;
    if (patch.bridge_port)
        cfg.remote.bridge_port = *patch.bridge_port;
    // Answers never carry the token, so settings saved back with an empty
    // one keep the token they have.
    if (patch.manager_token && !patch.manager_token->empty())
        cfg.remote.manager_token = *patch.manager_token;
    if (patch.service)
        cfg.remote.service = *patch.service;
    if (patch.device_name)
        cfg.device_name = std::string(unicode_trim(*patch.device_name));
}

}  // namespace

Response bridge_settings_get(const ApiState& state, Request&)
{
    const auto& data_dir = state.app->data_dir;
    auto& registry = state.app->connectors->bridge();
    auto cfg = config_with_share_key(data_dir);
    if (!cfg)
        return unsaved_settings(cfg.error());
    bool connected = registry.connected.load();
    bool connecting = registry.connecting.load();
    bool logged_in = auth_pelunox::load_auth(data_dir).signed_in();
    std::string system_id = bridge_config::load_or_create_system_id(data_dir);
    auto binary = ssh_deploy::resolve_bridge_binary();

    Json out = Json::object();
    out["mode"] = cfg->mode;
    out["local_port"] = cfg->local_port;
    out["bridge_url"] = url_or_null(cfg->bridge_url());
    out["entry_url"] = cfg->entry_url();
    out["service"] = cfg->service();
    // The token is a secret: answers say only whether one is set.
    out["manager_token"] = "";
    out["manager_token_set"] = !cfg->manager_token().empty();
    out["connected"] = connected;
    out["connecting"] = connecting;
    out["system_id"] = system_id;
    out["instance_id"] = bridge_config::app_instance_id(cfg->pelunox.service, system_id);
    out["device_name"] = cfg->device_name;
    out["share"] = share_view(*cfg, registry);
    out["remote"] = remote_view(*cfg);
    out["pelunox"] = pelunox_view(*cfg, logged_in);
    out["binary"] = binary ? Json(binary->string()) : Json(nullptr);
    // No SSH password is ever stored.
    out["has_password"] = false;
    return json_response(200, out);
}

Response bridge_settings_put(const ApiState& state, Request& req)
{
    auto patch = json_body<BridgeSettingsPatch>(req);
    if (!patch)
        return std::move(patch.error());
    auto saved = BridgeConfig::update(state.app->data_dir, [&](BridgeConfig& cfg) { apply_patch(cfg, *patch); });
    if (!saved)
        return unsaved_settings(saved.error());
    state.app->connectors->bridge().kick.signal();

    Json out = Json::object();
    out["ok"] = true;
    out["mode"] = saved->mode;
    out["bridge_url"] = url_or_null(saved->bridge_url());
    out["entry_url"] = saved->entry_url();
    out["remote_deployed"] = saved->remote.deployed;
    return json_response(200, out);
}

}  // namespace pelunox::api::remote
