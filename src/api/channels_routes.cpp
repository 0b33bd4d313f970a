#include "api/channels_routes.hpp"

#include <algorithm>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "app/app_state.hpp"
#include "connectors/defaults.hpp"
#include "connectors/kinds.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "fs_inputs/files_channel.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "skills/skill_manager.hpp"
#include "workspace_caps/manifest.hpp"

namespace pelunox::api::channels {

namespace {

constexpr std::string_view kWebAppConnector = "secretary-webapp";
constexpr std::string_view kNetworkConnector = "webapp-network";
constexpr std::string_view kOtherCompanyChannel = "channel belongs to another company";
constexpr std::string_view kOtherCompanyApp = "web app belongs to another company";

Locked<connectors::ChannelStore>& channel_store(const ApiState& state)
{
    return state.app->connectors->channels();
}

// A setting whose value answers leave out: one named like a secret (held
// in the secrets store, or not yet), and a bot token written in place of
// its reference. A "secret:" reference in token_ref names the bot's secret
// without holding it and is answered as it stands.
bool masked_setting(const std::string& key, const Json& value)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return false;
    if (key == "token_ref")
        return !secrets::is_secret_ref(value.get_ref<const std::string&>());
    return secrets::is_secret_name(key);
}

// A channel as answers carry it: the bridge entry's secret token is never
// sent, only whether one is set ("secret_token_set"); a secret setting of
// its config is answered empty and named in "config_set".
Json outward(const connectors::Channel& c)
{
    Json j = c.to_json();
    if (auto it = j.find("connection"); it != j.end() && it->is_object()) {
        (*it)["secret_token"] = "";
        (*it)["secret_token_set"] = !c.connection.secret_token.empty();
    }
    if (auto it = j.find("config"); it != j.end() && it->is_object()) {
        Json set = Json::array();
        for (auto& [key, value] : it->items())
            if (masked_setting(key, value)) {
                value = "";
                set.push_back(key);
            }
        if (!set.empty())
            j["config_set"] = std::move(set);
    }
    return j;
}

// A secret setting sent back empty, as answers give it, keeps the stored value.
void keep_masked_settings(connectors::Channel& channel, const connectors::Channel& old)
{
    if (!channel.config.is_object() || !old.config.is_object())
        return;
    for (auto& [key, value] : channel.config.items()) {
        if (!value.is_string() || !value.get_ref<const std::string&>().empty())
            continue;
        if (!secrets::is_secret_name(key) && key != "token_ref")
            continue;
        if (auto kept = old.config.find(key); kept != old.config.end())
            value = *kept;
    }
}

// A string member of a JSON object, when it is one.
std::optional<std::string> config_text(const Json& config, const char* key)
{
    if (!config.is_object())
        return std::nullopt;
    auto it = config.find(key);
    if (it == config.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The app of a web-app channel whose company scope applies: its connector
// is "secretary-webapp" and its config names a non-empty app.
std::optional<std::string> scoped_app(const connectors::Channel& c)
{
    if (c.connector != kWebAppConnector)
        return std::nullopt;
    std::optional<std::string> app = config_text(c.config, "webapp");
    if (!app || app->empty())
        return std::nullopt;
    return app;
}

// Whether the channel is a web-app channel of a company other than `company`.
bool foreign(const ApiState& state, const connectors::Channel& c, std::string_view company)
{
    std::optional<std::string> app = scoped_app(c);
    return app && channel_company_of(state, c, *app) != company;
}

Response conflict(std::string_view message)
{
    return failure_reply(409, message);
}

// The manager peer of the Secretary web app behind a channel; empty when
// the channel names no app or no company's Secretary holds it.
std::string manager_uid_for_channel(const ApiState& state, const connectors::Channel& channel)
{
    std::optional<secretary::WebApp> app = secretary::app_for_channel(*secretary::manager_of(*state.app), channel);
    return app ? app->manager_peer : std::string();
}

// The installed skill "webapp-<app>" of the company, when it runs the app
// at network level (its adapter has a network section).
bool has_network_skill(const ApiState& state, std::string_view company, const std::string& app)
{
    std::optional<skills::Skill> skill = state.app->skills_for_company(company).get("webapp-" + app);
    return skill && skill->adapter && skill->adapter->network;
}

// The built-in "files" channel of the watchers (their store's lock is
// held only for the copy).
connectors::Channel files_channel(const ApiState& state)
{
    std::vector<fs_inputs::FsInputEntry> entries = state.app->fs_inputs().lock()->list();
    return fs_inputs::builtin_channel(entries);
}

// The visible stored channels (by id) with the files channel after them.
std::vector<connectors::Channel> listed_channels(const ApiState& state, std::string_view company)
{
    std::vector<connectors::Channel> out;
    {
        auto store = channel_store(state).lock();
        out = visible_channels(store->list(), state, company);
    }
    out.push_back(files_channel(state));
    // Stable: a stored "files" channel stays before the built-in one.
    std::stable_sort(out.begin(), out.end(),
                     [](const connectors::Channel& a, const connectors::Channel& b) { return a.id < b.id; });
    return out;
}

Json ok_with(const char* key, Json value)
{
    Json out = Json::object();
    out["ok"] = true;
    out[key] = std::move(value);
    return out;
}

void announce_change(const ApiState& state, const std::string& channel_id)
{
    Json payload = Json::object();
    payload["channel"] = channel_id;
    events::emit_global(state.app->events, "channels.updated", std::move(payload));
}

}  // namespace

std::optional<std::string> secretary_workspace_company(std::string_view workspace_id)
{
    constexpr std::string_view kBase = "builtin-secretary";
    if (workspace_id == kBase)
        return std::string(models::default_company_id);
    if (workspace_id.size() > kBase.size() + 1 && workspace_id.starts_with(kBase) &&
        workspace_id[kBase.size()] == '-')
        return models::normalize_company_id(workspace_id.substr(kBase.size() + 1));
    return std::nullopt;
}

std::string channel_company_of(const ApiState& state, const connectors::Channel& channel, std::string_view app)
{
    if (std::optional<std::string> named = config_text(channel.config, "company"); named && !named->empty())
        return models::normalize_company_id(*named);
    if (std::optional<std::string> owner = secretary_workspace_company(channel.workspace))
        return *owner;
    return secretary::manager_of(*state.app)->company_for_app(app);
}

std::vector<connectors::Channel> visible_channels(std::vector<connectors::Channel> channels, const ApiState& state,
                                                  std::string_view company)
{
    std::erase_if(channels, [&](const connectors::Channel& c) { return foreign(state, c, company); });
    return channels;
}

std::optional<Response> check_channel_company(const ApiState& state, std::string_view company,
                                              std::string_view channel_id)
{
    std::optional<connectors::Channel> found = channel_store(state).lock()->get(channel_id);
    if (found && foreign(state, *found, company))
        return conflict(kOtherCompanyChannel);
    return std::nullopt;
}

// ---- connectors ----

Response list_connectors(const ApiState& state, Request&)
{
    Json kinds = Json::array();
    for (const auto& k : state.app->connectors->list_connectors())
        kinds.push_back(connectors::connector_config_json(k));
    Json channels = Json::array();
    {
        auto store = channel_store(state).lock();
        for (const auto& c : store->list())
            channels.push_back(outward(c));
    }
    Json out = Json::object();
    out["connectors"] = std::move(kinds);
    out["channels"] = std::move(channels);
    return json_response(200, out);
}

Response connector_status(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    std::optional<connectors::ConnectorConfig> kind = state.app->connectors->get_connector(name);
    if (!kind)
        return json_response(200, Json{{"error", "connector '" + name + "' not installed"}});
    std::vector<connectors::Channel> using_it;
    {
        auto store = channel_store(state).lock();
        for (auto& c : store->list())
            if (c.connector == name)
                using_it.push_back(std::move(c));
    }
    Json channels = Json::array();
    for (const auto& c : using_it)
        channels.push_back(outward(c));
    Json out = Json::object();
    out["connector"] = connectors::connector_config_json(*kind);
    out["channels"] = std::move(channels);
    return json_response(200, out);
}

// ---- listings ----

Response list_channels(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    Json entries = Json::array();
    for (const auto& c : listed_channels(state, company)) {
        Json entry = outward(c);
        // The lookup takes the channel store's lock again: only after the
        // listing has let it go.
        entry["manager_peer"] = c.builtin && c.id == fs_inputs::kFilesChannelId ? std::string()
                                                                                 : manager_uid_for_channel(state, c);
        entries.push_back(std::move(entry));
    }
    return json_response(200, Json{{"channels", std::move(entries)}});
}

Response workspace_channels(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    Json channels = Json::array();
    for (const auto& c : listed_channels(state, company))
        channels.push_back(outward(c));
    Json out = Json::object();
    out["channels"] = std::move(channels);
    out["workspace"] = workspace_caps::capabilities(state.app->workspaces(), req.param("wid"));
    return json_response(200, out);
}

// ---- upsert and delete ----

Response upsert_channel(const ApiState& state, Request& req)
{
    auto body = json_body<connectors::Channel>(req);
    if (!body)
        return std::move(body.error());
    connectors::Channel channel = std::move(*body);
    if (auto refused = connectors::check_channel_id(channel.id); !refused)
        return failure_reply(400, refused.error().message());
    const std::string company = request_company(state, req.headers);

    // A config may only name the company the request acts for; a web-app
    // channel's owner is worked out from the body as sent.
    if (std::optional<std::string> named = config_text(channel.config, "company");
        named && !named->empty() && models::normalize_company_id(*named) != company)
        return conflict(kOtherCompanyApp);
    if (foreign(state, channel, company))
        return conflict(kOtherCompanyApp);

    if (channel.workspace.empty())
        channel.workspace = req.param("wid");
    if (std::optional<std::string> app = config_text(channel.config, "webapp"); app && has_network_skill(state, company, *app))
        channel.connector = std::string(kNetworkConnector);
    if (channel.capabilities.interfaces.empty())
        channel.capabilities = connectors::discover_capabilities(channel, state.app->plugins->get().get());

    // The channel it replaces is checked as a delete checks it, in the same
    // hold of the store as the write: no other request can slip a foreign
    // channel in between.
    auto store = channel_store(state).lock();
    std::optional<connectors::Channel> old = store->get(channel.id);
    if (old && foreign(state, *old, company))
        return conflict(kOtherCompanyChannel);
    // Answers never carry the token, so a channel saved back without one
    // keeps the token it has.
    if (old && channel.connection.secret_token.empty())
        channel.connection.secret_token = old->connection.secret_token;
    if (old)
        keep_masked_settings(channel, *old);
    if (auto saved = store->put(channel); !saved)
        return failure_reply(500, "could not save the channel: " + saved.error().message());
    // The record as stored: a secret in the body is kept as its reference
    // there, and the answer never carries more than the file does.
    std::optional<connectors::Channel> stored = store->get(channel.id);
    return json_response(200, ok_with("channel", outward(stored ? *stored : channel)));
}

Response delete_channel(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    const std::string& id = req.param("id");
    if (auto refused = check_channel_company(state, company, id))
        return std::move(*refused);
    (void)channel_store(state).lock()->remove(id);
    return json_response(200, Json{{"ok", true}});
}

// ---- mute list ----

Response add_channel_ignore(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    const std::string company = request_company(state, req.headers);
    const std::string& id = req.param("id");
    if (auto refused = check_channel_company(state, company, id))
        return std::move(*refused);
    const std::string peer(unicode_trim(config_text(*body, "peer").value_or("")));
    if (peer.empty())
        return failure_reply(400, "peer is required");
    const std::string title(unicode_trim(config_text(*body, "title").value_or("")));

    bool added = false;
    {
        auto store = channel_store(state).lock();
        std::optional<connectors::Channel> channel = store->get(id);
        if (!channel)
            return failure_reply(404, "unknown channel '" + id + "'");
        // The stored channel only changes when a new entry was added (an
        // existing entry is not completed with the new title).
        added = channel->ignore_peer_with_aliases(peer, title, {});
        if (added)
            (void)store->put(*channel);
    }
    if (added)
        announce_change(state, id);
    return json_response(200, ok_with("added", added));
}

Response remove_channel_ignore(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    const std::string& id = req.param("id");
    if (auto refused = check_channel_company(state, company, id))
        return std::move(*refused);
    bool removed = false;
    {
        auto store = channel_store(state).lock();
        if (std::optional<connectors::Channel> channel = store->get(id)) {
            removed = channel->unignore_peer(req.param("peer"));
            if (removed)
                (void)store->put(*channel);
        }
    }
    if (removed)
        announce_change(state, id);
    return json_response(200, ok_with("removed", removed));
}

Response clear_channel_ignore(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    const std::string& id = req.param("id");
    if (auto refused = check_channel_company(state, company, id))
        return std::move(*refused);
    size_t cleared = 0;
    {
        auto store = channel_store(state).lock();
        if (std::optional<connectors::Channel> channel = store->get(id)) {
            cleared = channel->ignore.size();
            channel->ignore.clear();
            (void)store->put(*channel);
        }
    }
    if (cleared != 0)
        announce_change(state, id);
    return json_response(200, ok_with("cleared", cleared));
}

}  // namespace pelunox::api::channels
