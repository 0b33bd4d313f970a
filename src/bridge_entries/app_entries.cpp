#include "bridge_entries/app_entries.hpp"

#include <algorithm>

#include "bridge_config/config.hpp"
#include "bridge_entries/advert.hpp"
#include "bridge_entries/log_source.hpp"
#include "core/log.hpp"

namespace pelunox::bridge_entries {

namespace {

Json entry_request(const char* kind, const char* name, const std::string& secret)
{
    Json f = Json::object();
    f["type"] = "entry.request";
    f["kind"] = kind;
    f["name"] = name;
    f["secret"] = secret;
    f["ephemeral"] = true;
    if (std::string_view(kind) == "webhook") {
        f["max_body_bytes"] = 8388608;
        f["reply_timeout_ms"] = 60000;
    }
    return f;
}

}  // namespace

bool request_app_entries(connectors::BridgeRegistry& registry, const std::string& secret)
{
    auto sender = registry.sender();
    if (!sender)
        return false;
    {
        auto ledger = registry.entry_requests.lock();
        ledger->asked.push_back("api");
        ledger->asked.push_back("stream");
        ledger->secret = secret;
    }
    bool sent = (*sender)(to_compact_json(entry_request("webhook", "api", secret)));
    sent = (*sender)(to_compact_json(entry_request("socket", "stream", secret))) && sent;
    log::linef(kLog, "requested app-API entries (api webhook + stream socket)");
    return sent;
}

bool take_entry_request(connectors::BridgeRegistry& registry, const std::string& name)
{
    auto ledger = registry.entry_requests.lock();
    auto& asked = ledger->asked;
    auto at = std::find(asked.begin(), asked.end(), name);
    if (at == asked.end())
        return false;
    asked.erase(at);
    return true;
}

void forget_entry_requests(connectors::BridgeRegistry& registry) { *registry.entry_requests.lock() = {}; }

std::optional<std::string> requested_secret(connectors::BridgeRegistry& registry)
{
    return registry.entry_requests.lock()->secret;
}

void share_changed(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors)
{
    auto& registry = connectors.bridge();
    if (!registry.sender())
        return;
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    if (should_advertise(cfg) && !cfg.share.api_secret.empty()) {
        bool have_entries = registry.api_entry.get() && registry.stream_entry.get();
        if (!have_entries || requested_secret(registry) != cfg.share.api_secret)
            request_app_entries(registry, cfg.share.api_secret);
    }
    // A share this session advertised is published also once it no longer
    // advertises, so the relay knows it is not shareable any more.
    if (should_advertise(cfg) || requested_secret(registry))
        publish_share(data_dir, registry);
}

Result<void> rotate_share_secret(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors)
{
    TRY(bridge_config::BridgeConfig::update(data_dir, [](bridge_config::BridgeConfig& c) {
        c.share.api_secret = bridge_config::generate_token();
    }));
    auto& registry = connectors.bridge();
    // The entries of the old secret are not used any more.
    registry.api_entry.set(std::nullopt);
    registry.stream_entry.set(std::nullopt);
    share_changed(data_dir, connectors);
    return ok();
}

}  // namespace pelunox::bridge_entries
