#include "bridge_entries/app_entries.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "bridge_config/config.hpp"
#include "bridge_entries/advert.hpp"
#include "bridge_entries/log_source.hpp"
#include "core/log.hpp"

namespace pelunox::bridge_entries {

namespace {

struct Ledger {
    std::vector<std::string> asked;  // names, one per request not yet answered
    std::optional<std::string> secret;
};

// One ledger per registry (one registry per manager).
std::mutex& ledgers_mu()
{
    static std::mutex mu;
    return mu;
}
std::map<const connectors::BridgeRegistry*, Ledger>& ledgers()
{
    static std::map<const connectors::BridgeRegistry*, Ledger> m;
    return m;
}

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
        std::lock_guard lock(ledgers_mu());
        auto& ledger = ledgers()[&registry];
        ledger.asked.push_back("api");
        ledger.asked.push_back("stream");
        ledger.secret = secret;
    }
    bool sent = (*sender)(to_compact_json(entry_request("webhook", "api", secret)));
    sent = (*sender)(to_compact_json(entry_request("socket", "stream", secret))) && sent;
    log::linef(kLog, "requested app-API entries (api webhook + stream socket)");
    return sent;
}

bool take_entry_request(connectors::BridgeRegistry& registry, const std::string& name)
{
    std::lock_guard lock(ledgers_mu());
    auto it = ledgers().find(&registry);
    if (it == ledgers().end())
        return false;
    auto& asked = it->second.asked;
    auto at = std::find(asked.begin(), asked.end(), name);
    if (at == asked.end())
        return false;
    asked.erase(at);
    return true;
}

void forget_entry_requests(connectors::BridgeRegistry& registry)
{
    std::lock_guard lock(ledgers_mu());
    ledgers().erase(&registry);
}

std::optional<std::string> requested_secret(connectors::BridgeRegistry& registry)
{
    std::lock_guard lock(ledgers_mu());
    auto it = ledgers().find(&registry);
    return it == ledgers().end() ? std::nullopt : it->second.secret;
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
