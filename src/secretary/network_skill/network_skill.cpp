#include <mutex>
#include <vector>

#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/log.hpp"
#include "inbound/pacer.hpp"
#include "models/company_ids.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "skills/server/supervisor.hpp"
#include "skills/server/ws_sessions.hpp"
#include "skills/skill_manager.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::network_skill {

Sessions::~Sessions()
{
    std::lock_guard guard(lock);
    stop_all();
}

void Sessions::set_pauses(skills::server::WsSessionPauses given)
{
    std::lock_guard guard(lock);
    pauses = given;
}

void Sessions::stop_all()
{
    std::vector<std::string> ids;
    for (const auto& [id, session] : table)
        ids.push_back(id);
    for (const auto& id : ids)
        skills::server::stop_ws_session(table, id);
}

Sessions& sessions(const SecretaryHandle& state) { return *state.registered.get_or_create<Sessions>(); }

namespace {

using connectors::Capability;
using connectors::Channel;
using connectors::ChannelCapabilities;

Json channel_config(std::string_view company, const WebApp& app)
{
    Json config = Json::object();
    config["webapp"] = app.id;
    config["company"] = std::string(company);
    config["home_url"] = app.url;
    return config;
}

std::optional<std::string> text_member(const Json& v, const char* key)
{
    if (!v.is_object())
        return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string text_only(const Json& v, const char* key) { return text_member(v, key).value_or(""); }

// Integers of any sign in decimal, texts as they are, else empty.
std::string text_or_integer(const Json& v, const char* key)
{
    auto it = v.find(key);
    if (it == v.end())
        return "";
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_unsigned())
        return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    return "";
}

std::string emitted_message_id(const Json& event)
{
    if (auto m = text_member(event, "message_id"); m && !m->empty() && *m != "0")
        return *m;
    if (auto it = event.find("id"); it != event.end()) {
        if (it->is_string())
            return it->get<std::string>();
        if (it->is_number_integer() && !it->is_number_unsigned())
            return std::to_string(it->get<std::int64_t>());
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            return std::to_string(it->get<std::uint64_t>());
    }
    return stores::new_id();
}

}  // namespace

std::optional<skills::Skill> network_skill_for(const SecretaryHandle& state, std::string_view company,
                                               std::string_view app_id)
{
    if (!valid_app_id(app_id))
        return std::nullopt;
    auto skill = state.skills_for_company(company).get("webapp-" + std::string(app_id));
    if (!skill || !skill->adapter || !skill->adapter->network)
        return std::nullopt;
    // A skill serves only the app it was made for: an app on another host
    // never hands its session to it.
    if (secretary::manager_of(state))
        if (auto app = secretary::manager_of(state)->webapp_for(company, app_id);
            app && !adapter::skill_serves_app(*skill->adapter, app->url))
            return std::nullopt;
    return skill;
}

bool is_network_app(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    return network_skill_for(state, company, app_id).has_value();
}

Result<std::pair<WebApp, skills::Skill>> require_network_skill(const SecretaryHandle& state, const Channel& channel)
{
    auto app = app_for_channel(*secretary::manager_of(state), channel);
    if (!app)
        return fail(fmt::format("channel '{}' has no webapp binding", channel.id));
    const std::string company = channel_owner(*secretary::manager_of(state), channel).first;
    auto skill = network_skill_for(state, company, app->id);
    if (!skill)
        return fail(fmt::format("webapp '{}' has no network-level skill installed", app->id));
    return std::pair{std::move(*app), std::move(*skill)};
}

ChannelCapabilities capabilities_for(const WebApp& app, const skills::Skill& skill)
{
    ChannelCapabilities caps;
    caps.inputs.push_back(
        Capability{"message.received", "Message received", "An inbound message arrived on this app (realtime socket).",
                   std::nullopt});
    for (const auto& input : app.inputs)
        if (input.id != "message.received")
            caps.inputs.push_back(Capability{input.id, input.title, input.description, std::nullopt});
    if (!skill.adapter)
        return caps;
    for (const auto& [name, interface] : skill.adapter->interfaces) {
        if (!interface.server && !interface.api)
            continue;
        connectors::InterfaceDef def;
        def.name = name;
        def.title = interface.title.empty() ? name : interface.title;
        for (const auto& arg : interface.args)
            def.args.push_back(connectors::InterfaceArg::from_spec(arg.name, arg.description, arg.required));
        caps.interfaces.push_back(std::move(def));
        caps.outputs.push_back(Capability{"action." + name, name, "", name});
    }
    return caps;
}

std::optional<std::string> endpoint_for(const skills::Skill& skill, std::string_view interface)
{
    if (!skill.adapter)
        return std::nullopt;
    auto it = skill.adapter->interfaces.find(std::string(interface));
    if (it == skill.adapter->interfaces.end())
        return std::nullopt;
    if (it->second.server)
        return *it->second.server;
    if (it->second.api)
        return std::string("request");
    return std::nullopt;
}

skills::server::EndpointCtx endpoint_ctx(std::string_view channel_id)
{
    skills::server::EndpointCtx ctx;
    ctx.channel_id = std::string(channel_id);
    return ctx;
}

std::string channel_id_of(std::string_view company, const WebApp& app)
{
    if (!app.channel_id.empty())
        return app.channel_id;
    return channel_id_for(models::normalize_company_id(company), app.id).value_or("");
}

void create_channel(const SecretaryHandle& state, std::string_view company_text, const WebApp& app,
                    const skills::Skill& skill)
{
    const std::string company = models::normalize_company_id(company_text);
    const std::string id = channel_id_of(company, app);
    if (id.empty())
        return;
    auto caps = capabilities_for(app, skill);
    const std::string workspace = models::builtin_secretary_id(company);
    auto store = state.connectors->channels().lock();
    Channel channel;
    if (auto existing = store->get(id)) {
        channel = std::move(*existing);
        channel.title = app.title;
        channel.workspace = workspace;
        channel.connector = std::string(kConnector);
        channel.config = channel_config(company, app);
    } else {
        channel = Channel::discovered(id, std::string(kConnector), app.title, channel_config(company, app));
        channel.workspace = workspace;
        channel.routing = connectors::ChannelRouting{};
        channel.routing.mode = "staff";
        channel.routing.default_staff = "secretary";
    }
    channel.capabilities = std::move(caps);
    channel.enabled = true;
    (void)store->put(channel);
}

void ensure_session(const SharedSecretary& state, const Channel& channel)
{
    auto found = require_network_skill(*state, channel);
    if (!found)
        return;
    const auto& adapter = found->second.adapter;
    if (!adapter->network || adapter->network->transport != "socket")
        return;
    // The sink holds the state weakly: a session must not keep a state that
    // its owner has let go.
    WeakSecretary weak = state;
    skills::server::EmitSink sink;
    sink.channel_id = channel.id;
    sink.publish = [weak](const std::string& channel_id, const Json& event) {
        if (auto live = weak.lock())
            publish_channel_event(*live, channel_id, event);
    };
    auto skill = skills::server::endpoint_view(found->second);
    Sessions& table = sessions(*state);
    std::lock_guard guard(table.lock);
    skills::server::spawn_ws_session(table.table, skill, channel.id, Json::object(), std::move(sink), table.pauses);
}

std::string session_state(const SecretaryHandle& state, std::string_view channel_id)
{
    Sessions& table = sessions(state);
    std::lock_guard guard(table.lock);
    return skills::server::ws_session_state(table.table, std::string(channel_id));
}

void remove_channel(const SecretaryHandle& state, std::string_view channel_id)
{
    {
        Sessions& table = sessions(state);
        std::lock_guard guard(table.lock);
        skills::server::stop_ws_session(table.table, std::string(channel_id));
    }
    (void)state.connectors->channels().lock()->remove(channel_id);
}

void stop_all_sessions(const SecretaryHandle& state)
{
    Sessions& table = sessions(state);
    std::lock_guard guard(table.lock);
    table.stop_all();
}

Json app_status_json(const SecretaryHandle& state, std::string_view company, const WebApp& app)
{
    const std::string id = channel_id_of(company, app);
    Json out = Json::object();
    out["network"] = true;
    out["session"] = session_state(state, id);
    out["channel_id"] = id;
    out["manager_peer"] = app.manager_peer;
    return out;
}

void start_all(const SharedSecretary& state)
{
    auto channels = state->connectors->channels().lock()->list();
    for (auto& channel : channels) {
        if (!channel.enabled)
            continue;
        auto app_id = text_member(channel.config, "webapp");
        if (!app_id)
            continue;
        const std::string company = channel_owner(*secretary::manager_of(*state), channel).first;
        if (!network_skill_for(*state, company, *app_id))
            continue;
        if (channel.connector != kConnector) {
            channel.connector = std::string(kConnector);
            (void)state->connectors->channels().lock()->put(channel);
            log::linef("network-skill", "'{}' migrated to the {} runtime at boot", channel.id, kConnector);
        }
        if (auto app = secretary::manager_of(*state)->webapp_for(company, *app_id))
            if (auto skill = network_skill_for(*state, company, *app_id)) {
                auto caps = capabilities_for(*app, *skill);
                if (json::write_record(caps) != json::write_record(channel.capabilities)) {
                    channel.capabilities = std::move(caps);
                    (void)state->connectors->channels().lock()->put(channel);
                    log::linef("network-skill", "'{}' capabilities refreshed from the app record at boot",
                               channel.id);
                }
            }
        ensure_session(state, channel);
    }
}

void publish_channel_event(const SecretaryHandle& state, const std::string& channel_id, const Json& parsed)
{
    const Json event = parsed.is_object() ? parsed : Json::object();
    const std::string peer = text_only(event, "peer");
    if (auto text = text_member(event, "text"); text && !text->empty()) {
        if (peer.empty())
            return;
        connectors::InboundMessage m;
        m.channel_id = channel_id;
        if (auto channel = state.connectors->channels().lock()->get(channel_id))
            m.workspace = channel->workspace;
        m.peer = peer;
        m.text = *text;
        m.platform_msg_id = channel_id + ":" + emitted_message_id(event);
        m.peer_title = text_only(event, "peer_title");
        m.peer_uid = text_only(event, "peer_uid");
        if (auto aliases = event.find("peer_aliases"); aliases != event.end() && aliases->is_array())
            for (const auto& a : *aliases)
                if (a.is_string())
                    m.peer_aliases.push_back(a.get<std::string>());
        m.sender_uid = text_only(event, "sender_uid");
        m.sender_title = text_only(event, "sender_title");
        m.peer_kind = text_only(event, "peer_kind");
        m.reply_to = text_only(event, "reply_to");
        m.reply_to_date = text_or_integer(event, "reply_to_date");
        m.random_id = text_or_integer(event, "random_id");
        m.date_ms = text_or_integer(event, "date");
        auto mentioned = event.find("mentioned");
        m.mentioned = mentioned != event.end() && mentioned->is_boolean() && mentioned->get<bool>();
        state.connectors->publish_inbound(std::move(m));
        return;
    }
    if (auto typing = event.find("typing"); typing != event.end() && typing->is_boolean()) {
        if (!peer.empty() && state.pacer)
            state.pacer->note_typing(channel_id, peer, typing->get<bool>());
        return;
    }
    if (auto ids = event.find("delete_ids"); ids != event.end() && ids->is_array()) {
        std::vector<std::string> out;
        for (const auto& id : *ids) {
            std::string text;
            if (id.is_string())
                text = id.get<std::string>();
            else if (id.is_number_unsigned())
                text = std::to_string(id.get<std::uint64_t>());
            else if (id.is_number_integer())
                text = std::to_string(id.get<std::int64_t>());
            if (!text.empty() && text != "0")
                out.push_back(std::move(text));
        }
        if (!peer.empty() && !out.empty())
            state.connectors->publish_delete(channel_id, peer, std::move(out));
    }
}

}  // namespace pelunox::secretary::network_skill
