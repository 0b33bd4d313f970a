#include "bridge_entries/advert.hpp"

#include "core/log.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::bridge_entries {

using bridge_config::BridgeConfig;

bool should_advertise(const BridgeConfig& cfg)
{
    if (cfg.share.enabled)
        return true;
    return cfg.pelunox.enabled && cfg.pelunox.service.size() >= 9 && cfg.pelunox.service.starts_with("pelunox_u");
}

Json share_publish_frame(const BridgeConfig& cfg, const std::string& system_id,
                         const connectors::BridgeRegistry& registry)
{
    Json f = Json::object();
    f["type"] = "share.publish";
    f["service"] = cfg.service();
    f["name"] = cfg.display_device_name();
    f["device"] = std::string(unicode_trim(cfg.device_name));
    f["pelunox_id"] = cfg.pelunox.service;
    f["instance_id"] = bridge_config::app_instance_id(cfg.pelunox.service, system_id);
    f["shareable"] = cfg.share.enabled;
    if (cfg.share.enabled) {
        f["share_key"] = cfg.share.key;
        f["api_secret"] = cfg.share.api_secret;
        if (auto api = registry.api_entry.get())
            f["api_entry"] = *api;
        if (auto stream = registry.stream_entry.get())
            f["stream_entry"] = *stream;
    }
    return f;
}

void publish_share(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry)
{
    BridgeConfig cfg = BridgeConfig::load(data_dir);
    if (cfg.share.enabled && (cfg.share.key.empty() || cfg.share.api_secret.empty())) {
        auto mint = [](BridgeConfig& c) {
            if (c.share.key.empty())
                c.share.key = bridge_config::generate_token();
            if (c.share.api_secret.empty())
                c.share.api_secret = bridge_config::generate_token();
        };
        // Minted under the file's lock; when the save fails the tokens are
        // still published and minted again next time.
        if (auto saved = BridgeConfig::update(data_dir, mint))
            cfg = *saved;
        else
            mint(cfg);
    }
    Json frame = share_publish_frame(cfg, bridge_config::load_or_create_system_id(data_dir), registry);
    if (auto sender = registry.sender())
        (*sender)(to_compact_json(frame));
    log::linef("bridge-entries", "advertised '{}' (shareable={})", cfg.display_device_name(), cfg.share.enabled);
}

}  // namespace pelunox::bridge_entries
