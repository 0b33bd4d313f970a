#include "bridge_entries/shares.hpp"

#include <algorithm>

#include "bridge_config/config.hpp"
#include "bridge_entries/app_entries.hpp"
#include "bridge_entries/log_source.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::bridge_entries {

namespace {

void emit(RelayContext& ctx, std::string type, Json payload)
{
    if (ctx.emit_global)
        ctx.emit_global(std::move(type), std::move(payload));
}

// Takes the waiting request an answer is about: the one with the answer's
// "share_key" when it names one, else the oldest. False when none waits.
bool take_requested(connectors::BridgeRegistry& registry, const Json& answer)
{
    auto key = pelunox::optional_string_member(answer, "share_key");
    return registry.requested_shares.with([&](std::vector<std::string>& keys) {
        if (keys.empty())
            return false;
        auto it = key ? std::find(keys.begin(), keys.end(), *key) : keys.end();
        keys.erase(it != keys.end() ? it : keys.begin());
        return true;
    });
}

}  // namespace

Json share_connect_frame(const std::filesystem::path& data_dir, const std::string& share_key)
{
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    std::string system_id = bridge_config::load_or_create_system_id(data_dir);
    Json f = Json::object();
    f["type"] = "share.connect";
    f["share_key"] = share_key;
    f["requester_service"] = cfg.service();
    f["requester_name"] = cfg.display_device_name();
    f["requester_device"] = std::string(unicode_trim(cfg.device_name));
    f["requester_instance_id"] = bridge_config::app_instance_id(cfg.pelunox.service, system_id);
    f["requester_pelunox_id"] = cfg.pelunox.service;
    return f;
}

Result<void> request_connect(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                             const std::string& share_key)
{
    // Noted before the frame goes, so that an answer cannot come first.
    auto& requested = connectors.bridge().requested_shares;
    requested.with([&](auto& keys) { keys.push_back(share_key); });
    auto sent = send_frame(connectors, share_connect_frame(data_dir, share_key));
    if (!sent)
        requested.with([&](std::vector<std::string>& keys) {
            if (auto it = std::find(keys.rbegin(), keys.rend(), share_key); it != keys.rend())
                keys.erase(std::next(it).base());
        });
    return sent;
}

Result<void> confirm_connection(connectors::ConnectorManager& connectors, const std::string& request_id,
                                bool approved)
{
    Json f = Json::object();
    f["type"] = "share.connect_confirm";
    f["request_id"] = request_id;
    f["approved"] = approved;
    return send_frame(connectors, f);
}

Result<void> disconnect_remote(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                               const std::string& requester_service)
{
    Json f = Json::object();
    f["type"] = "share.disconnect";
    f["requester_service"] = requester_service;
    TRY(send_frame(connectors, f));
    // The requester still holds the share's API secret: a new one makes it
    // worthless, so the ended connection cannot be taken up again.
    if (auto rotated = rotate_share_secret(data_dir, connectors); !rotated)
        log::linef(kLog, "could not renew the share's secret after a disconnection: {}", rotated.error().message());
    return ok();
}

Result<void> list_connections(connectors::ConnectorManager& connectors)
{
    return send_frame(connectors, Json{{"type", "share.connections_list"}});
}

void handle_share_granted(RelayContext& ctx, const Json& frame)
{
    auto& registry = ctx.connectors->bridge();
    std::string service = pelunox::string_member_or_empty(frame, "owner_service");
    // A grant turns every later call of the user interface to the owner:
    // only a connection this installation asked for may do that.
    if (!take_requested(registry, frame)) {
        log::linef(kLog, "ignored share grant from '{}': no connection was asked for", service);
        return;
    }
    Json share = Json::object();
    share["service"] = service;
    for (const char* key : {"name", "device", "pelunox_id", "instance_id", "api_entry", "stream_entry", "api_secret"})
        share[key] = frame.value(key, Json());
    registry.shares.with([&](std::vector<Json>& shares) {
        std::erase_if(shares, [&](const Json& s) {
            const std::string* known = pelunox::string_member(s, "service");
            return known && *known == service;
        });
        shares.push_back(std::move(share));
    });
    if (ctx.set_active_remote)
        ctx.set_active_remote(service);
    emit(ctx, "bridge.share.granted", Json{{"service", service}});
}

void handle_share_denied(RelayContext& ctx, const Json& frame)
{
    take_requested(ctx.connectors->bridge(), frame);
    emit(ctx, "bridge.share.denied", frame);
}

void handle_share_disconnected(RelayContext& ctx, const Json& frame)
{
    // The frame may say whose share the ended connection was to: remote
    // mode then ends only when it works against that share. A frame about a
    // requester of this installation's own share leaves it alone; one that
    // names nobody ends it.
    auto owner = pelunox::optional_string_member(frame, "owner_service");
    if (!owner)
        owner = pelunox::optional_string_member(frame, "service");
    bool ends_remote;
    if (owner)
        ends_remote = !ctx.active_remote || ctx.active_remote() == *owner;
    else
        ends_remote = !pelunox::string_member(frame, "requester_service");
    if (ends_remote && ctx.set_active_remote)
        ctx.set_active_remote(std::nullopt);
    emit(ctx, "bridge.share.disconnected", frame);
}

}  // namespace pelunox::bridge_entries
