#include "api/share_routes.hpp"

#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/app_entries.hpp"
#include "bridge_entries/shares.hpp"
#include "connectors/manager.hpp"
#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::api::remote {

namespace {

using bridge_config::BridgeConfig;

connectors::BridgeRegistry& registry(const ApiState& state) { return state.app->connectors->bridge(); }

Json share_view(const BridgeConfig& cfg)
{
    // The API secret stays in the file: no endpoint hands it out.
    Json share = Json::object();
    share["enabled"] = cfg.share.enabled;
    share["name"] = cfg.share.name;
    share["key"] = cfg.share.key;
    return share;
}

// A share operation's outcome: the success body, or 503 with its message.
Response sent(const Result<void>& r, Json success)
{
    if (!r)
        return json_response(503, Json{{"ok", false}, {"error", r.error().message()}});
    return json_response(200, success);
}

Response missing(const char* what) { return json_response(400, Json{{"ok", false}, {"error", what}}); }

}  // namespace

Response bridge_shares_get(const ApiState& state, Request&)
{
    std::vector<Json> shares = registry(state).shares.get();
    const std::string own = BridgeConfig::load(state.app->data_dir).service();
    // The name the relay gave this installation, when the asked one is held.
    const auto given = registry(state).relay_service.get();
    Json kept = Json::array();
    for (auto& s : shares) {
        const std::string* service = string_member(s, "service");
        if (!service || (*service != own && *service != given))
            kept.push_back(std::move(s));
    }
    return json_response(200, Json{{"connected", registry(state).connected.load()}, {"shares", std::move(kept)}});
}

Response bridge_share_connections_get(const ApiState& state, Request&)
{
    Json list = Json::array();
    for (auto& c : registry(state).connections.get())
        list.push_back(std::move(c));
    return json_response(200, Json{{"connections", std::move(list)}});
}

Response bridge_share_put(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    auto change = [&](BridgeConfig& cfg) {
        if (auto it = body->find("enabled"); body->is_object() && it != body->end() && it->is_boolean())
            cfg.share.enabled = it->get<bool>();
        if (const std::string* name = string_member(*body, "name"))
            cfg.share.name = std::string(unicode_trim(*name));
        if (cfg.share.enabled) {
            if (cfg.share.key.empty())
                cfg.share.key = bridge_config::generate_token();
            if (cfg.share.api_secret.empty())
                cfg.share.api_secret = bridge_config::generate_token();
        }
    };
    auto saved = BridgeConfig::update(state.app->data_dir, change);
    if (!saved)
        return json_response(200, Json{{"ok", false}, {"error", saved.error().message()}});
    registry(state).kick.signal();
    // A live session publishes the change (and asks for the entries) now.
    bridge_entries::share_changed(state.app->data_dir, *state.app->connectors);
    return json_response(200, Json{{"ok", true}, {"share", share_view(*saved)}});
}

Response bridge_share_connect_post(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    const std::string key(unicode_trim(string_member_or_empty(*body, "share_key")));
    if (key.empty())
        return missing("share_key is required");
    return sent(bridge_entries::request_connect(state.app->data_dir, *state.app->connectors, key),
                Json{{"ok", true}, {"pending", true}});
}

Response bridge_share_connect_confirm_post(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    // Only the JSON value true approves.
    auto it = body->is_object() ? body->find("approved") : body->end();
    const bool approved = body->is_object() && it != body->end() && *it == Json(true);
    auto answered = bridge_entries::confirm_connection(state.app->data_dir, *state.app->connectors,
                                                       req.param("request_id"), approved);
    if (!answered && answered.error().message() == bridge_entries::kNoSuchRequest)
        return json_response(404, Json{{"ok", false}, {"error", answered.error().message()}});
    return sent(answered, Json{{"ok", true}});
}

Response bridge_share_disconnect_post(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    // Not trimmed: the service is passed on as the user interface gave it.
    const std::string service = string_member_or_empty(*body, "requester_service");
    if (service.empty())
        return missing("requester_service is required");
    return sent(bridge_entries::disconnect_remote(state.app->data_dir, *state.app->connectors, service), Json{{"ok", true}});
}

}  // namespace pelunox::api::remote
