#include "api/plugins/host_routes.hpp"

#include <fmt/format.h>

#include "api/extract.hpp"
#include "api/plugins/answers.hpp"
#include "app/app_state.hpp"
#include "connectors/defaults.hpp"
#include "connectors/identity.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "events/bus.hpp"
#include "plugins/manager.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::api::plugins {

namespace {

// A text member of an object; absent for a missing key or another type.
std::string text_of(const Json& obj, const char* key, std::string fallback = {})
{
    if (obj.is_object())
        if (auto it = obj.find(key); it != obj.end() && it->is_string())
            return it->get<std::string>();
    return fallback;
}

const Json* array_of(const Json& obj, const char* key)
{
    if (obj.is_object())
        if (auto it = obj.find(key); it != obj.end() && it->is_array())
            return &*it;
    return nullptr;
}

connectors::AttachmentMeta attachment_from(const Json& item)
{
    connectors::AttachmentMeta meta;
    meta.filename = text_of(item, "filename", "attachment");
    meta.content_type = text_of(item, "content_type");
    if (item.is_object())
        if (auto it = item.find("size"); it != item.end() && it->is_number_unsigned())
            meta.size = it->get<std::uint64_t>();
    return meta;
}

}  // namespace

bool plugin_host_authorized(const ApiState& state, const Headers& headers)
{
    const std::string* value = headers.find("authorization");
    if (!value)
        return false;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    constexpr std::string_view kScheme = "Bearer ";
    if (value->size() <= kScheme.size() || !value->starts_with(kScheme))
        return false;
    auto manager = state.app->plugins->get();
    return manager && manager->entry_for_token(std::string_view(*value).substr(kScheme.size())) != nullptr;
}

Response plugin_host_unauthorized() { return failure_reply(401, "invalid plugin token"); }

Response plugin_host_inbound(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();

    connectors::InboundMessage msg;
    msg.channel_id = text_of(*body, "channel_id");
    msg.peer = text_of(*body, "peer");
    msg.text = text_of(*body, "text");
    msg.platform_msg_id = text_of(*body, "platform_msg_id");
    auto channel = state.app->connectors->channels().lock()->get(msg.channel_id);
    if (!channel)
        return failure_reply(404, fmt::format("unknown channel '{}'", msg.channel_id));
    msg.workspace = text_of(*body, "workspace");
    if (msg.workspace.empty())
        msg.workspace = channel->workspace;
    msg.peer_title = text_of(*body, "peer_title");
    msg.peer_uid = text_of(*body, "peer_uid");
    if (const Json* aliases = array_of(*body, "peer_aliases"))
        for (const Json& a : *aliases)
            if (a.is_string())
                msg.peer_aliases.push_back(a.get<std::string>());
    msg.message_id = text_of(*body, "message_id");
    if (const Json* files = array_of(*body, "attachments"))
        for (const Json& f : *files)
            msg.attachments.push_back(attachment_from(f));
    // The plugin's acknowledgement means the message is kept on disk.
    if (auto kept = state.app->connectors->accept_inbound(std::move(msg)); !kept)
        return failure_reply(503, kept.error().message());
    return ok_answer();
}

Response plugin_host_emit_event(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    std::string name = text_of(*body, "event");
    if (name.empty())
        return failure_reply(400, "event required");
    Json data = Json::object();
    if (body->is_object())
        if (auto it = body->find("data"); it != body->end())
            data = *it;
    std::string device = text_of(data, "device_id");
    bool has_device = data.is_object() && data.contains("device_id") && data["device_id"].is_string();
    if (has_device && name == "mobile.device.connected")
        state.app->mobile_devices->lock()->insert(device);
    else if (has_device && name == "mobile.device.disconnected")
        state.app->mobile_devices->lock()->erase(device);
    events::emit_global(state.app->events, name, std::move(data));
    return ok_answer();
}

Response plugin_host_channels_list(const ApiState& state, Request& req)
{
    auto query = query_pairs(req);
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    std::string filter;
    for (auto& [k, v] : query)
        if (k == "connector")
            filter = v;
    // The plugins that serve channels read their settings here, secrets
    // included (the store keeps those in the secrets store).
    auto store = state.app->connectors->channels().lock();
    Json list = Json::array();
    for (const auto& c : store->list())
        if (filter.empty() || c.connector == filter)
            list.push_back(store->with_secrets(c).to_json());
    return ok_answer(Json{{"channels", std::move(list)}});
}

Response plugin_host_channel_upsert(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    auto channel = connectors::Channel::from_value(*body);
    if (!channel)
        return failure_reply(400, "invalid channel: " + channel.error().to_string());
    if (channel->id.empty() || channel->connector.empty())
        return failure_reply(400, "channel needs id + connector");
    auto& caps = channel->capabilities;
    if (caps.inputs.empty() && caps.interfaces.empty() && caps.outputs.empty()) {
        auto kind = state.app->connectors->get_connector(channel->connector);
        bool served_elsewhere = kind && (kind->runtime.starts_with("plugin:") || kind->runtime == "remote_ws");
        if (!served_elsewhere)
            caps = connectors::discover_capabilities(*channel, state.app->plugins->get().get());
    }
    if (auto refused = connectors::check_channel_id(channel->id); !refused)
        return failure_reply(400, refused.error().message());
    // A channel the file did not take would be gone at the next start.
    if (auto stored = state.app->connectors->channels().lock()->put(*channel); !stored)
        return failure_reply(500, stored.error().message());
    return ok_answer(Json{{"id", channel->id}});
}

Response plugin_host_channel_delete(const ApiState& state, Request& req)
{
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    const std::string& id = req.param("id");
    if (auto saved = state.app->connectors->channels().lock()->remove(id); !saved)
        return failure_reply(500, saved.error().message());
    return ok_answer(Json{{"id", id}});
}

Response plugin_host_workspaces(const ApiState& state, Request& req)
{
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    Json list = Json::array();
    {
        auto store = state.app->workspaces().lock();
        for (const auto& w : store->list_workspaces_for(std::nullopt))
            list.push_back(w.to_json());
    }
    return ok_answer(Json{{"workspaces", std::move(list)}});
}

Response plugin_host_staff(const ApiState& state, Request& req)
{
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    auto members = state.app->staff().lock()->list_for(std::nullopt);
    Json list = Json::array();
    for (const auto& s : members) {
        Json item = Json::object();
        item["name"] = s.name;
        item["title"] = s.title;
        list.push_back(std::move(item));
    }
    return ok_answer(Json{{"staff", std::move(list)}});
}

Response plugin_host_bridge_entry(const ApiState& state, Request& req)
{
    if (!plugin_host_authorized(state, req.headers))
        return plugin_host_unauthorized();
    // The relay assigns this installation's entries once its bridge session
    // is connected; until then (and after it ends) neither is known. Each id
    // is read under its own lock.
    auto& bridge = state.app->connectors->bridge();
    auto id_or_null = [](std::optional<std::string> id) { return id ? Json(std::move(*id)) : Json(nullptr); };
    Json body = Json::object();
    body["api_entry"] = id_or_null(bridge.api_entry.get());
    body["stream_entry"] = id_or_null(bridge.stream_entry.get());
    return ok_answer(std::move(body));
}

}  // namespace pelunox::api::plugins
