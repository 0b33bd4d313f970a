#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "connectors/manager.hpp"
#include "connectors/runtimes.hpp"
#include "core/blocking.hpp"
#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "skills/server/evaluation.hpp"
#include "skills/server/supervisor.hpp"

namespace pelunox::secretary::network_skill {

namespace {

using connectors::Channel;
namespace fs = std::filesystem;

Json session_of(const WebApp& app)
{
    Json inner = Json::object();
    inner["id"] = app.id;
    inner["self_peer"] = app.self_peer;
    inner["manager_peer"] = app.manager_peer;
    inner["manager_name"] = app.manager_name;
    Json session = Json::object();
    session["app"] = std::move(inner);
    return session;
}

// "file_b64" and "file_name" from "file_path" for "send_file".
Result<void> attach_file(Json& args)
{
    if (!args.is_object())
        return ok();
    auto path_it = args.find("file_path");
    if (path_it == args.end() || !path_it->is_string() || path_it->get<std::string>().empty())
        return ok();
    const std::string path = path_it->get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(fmt::format("send_file: cannot read '{}': {}", path, std::strerror(errno)));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(fmt::format("send_file: cannot read '{}': {}", path, std::strerror(errno)));
    args["file_b64"] = base64_encode(bytes);
    if (auto name = fs::path(path).filename().string(); !name.empty())
        args["file_name"] = name;
    return ok();
}

// {"ok": true, ...} is the result; anything else fails with its "error".
Result<Json> answer_of(Json answer)
{
    if (answer.is_object()) {
        auto okv = answer.find("ok");
        if (okv != answer.end() && okv->is_boolean() && okv->get<bool>())
            return answer;
        if (auto e = answer.find("error"); e != answer.end() && e->is_string())
            return fail(e->get<std::string>());
    }
    return fail("endpoint failed");
}

boost::asio::awaitable<Result<Json>> run_for(const skills::Skill& skill, const WebApp& app, std::string channel_id,
                                             std::string endpoint, Json args)
{
    skills::server::CallInputs in;
    in.skill = skills::server::endpoint_view(skill);
    in.name = std::move(endpoint);
    in.args = std::move(args);
    in.session = session_of(app);
    in.ctx = endpoint_ctx(channel_id);
    auto reply = co_await run_call(std::move(in));
    if (!reply)
        co_return fail(reply.error().message());
    co_return answer_of(std::move(*reply));
}

}  // namespace

boost::asio::awaitable<Result<Json>> run_call(skills::server::CallInputs in)
{
    // The run holds a thread of the blocking pool until the endpoint answers;
    // the caller's loop goes on meanwhile. (The script host's own hand-off
    // crashes when one task makes two calls on a loop run by several
    // threads, as the API server's is.)
    auto work = [in = std::move(in)]() mutable -> Result<Json> {
        try {
            return skills::server::run_endpoint_call(std::move(in));
        } catch (const std::exception& e) {
            return fail(std::string("endpoint task panicked: ") + e.what());
        }
    };
    co_return co_await run_blocking(std::move(work));
}

boost::asio::awaitable<Result<Json>> run_endpoint(SharedSecretary state, Channel channel, std::string endpoint,
                                                  Json args)
{
    auto found = require_network_skill(*state, channel);
    if (!found)
        co_return fail(found.error().message());
    if (endpoint == "send_file")
        if (auto attached = attach_file(args); !attached)
            co_return fail(attached.error().message());
    std::string channel_id = channel.id;
    co_return co_await run_for(found->second, found->first, std::move(channel_id), std::move(endpoint),
                               std::move(args));
}

boost::asio::awaitable<Result<Json>> call_app_endpoint(SharedSecretary state, std::string company_text,
                                                       std::string app_id, std::string endpoint, Json args)
{
    const std::string company = models::normalize_company_id(company_text);
    auto app = secretary::manager_of(*state)->webapp_for(company, app_id);
    if (!app)
        co_return fail(fmt::format("webapp '{}' not found", app_id));
    auto skill = network_skill_for(*state, company, app_id);
    if (!skill)
        co_return fail(fmt::format("webapp '{}' has no network-level skill installed", app_id));
    std::string channel_id = channel_id_of(company, *app);
    co_return co_await run_for(*skill, *app, std::move(channel_id), std::move(endpoint), std::move(args));
}

Result<std::string> send_recipient(const SecretaryHandle& state, const Channel& channel, const std::string& to)
{
    auto found = require_network_skill(state, channel);
    if (!found)
        return fail(found.error().message());
    const WebApp& app = found->first;
    const std::string_view name = unicode_trim(app.manager_name);
    if (!name.empty() && WebApp::manager_matches(app, to))
        return std::string(name);
    return to;
}

std::optional<std::string> jwt_session_uid(std::string_view token)
{
    auto first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view claims = token.substr(first + 1);
    if (auto second = claims.find('.'); second != std::string_view::npos)
        claims = claims.substr(0, second);
    std::string b64(claims);
    for (char& c : b64) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (b64.size() % 4 != 0)
        b64 += '=';
    auto bytes = base64_decode_checked(b64);
    if (!bytes)
        return std::nullopt;
    auto parsed = parse_json(*bytes);
    if (!parsed)
        return std::nullopt;
    const Json* body = &*parsed;
    if (body->is_object())
        if (auto p = body->find("payload"); p != body->end())
            body = &*p;
    if (!body->is_object())
        return std::nullopt;
    for (const char* key : {"user_id", "sub", "uid", "userId"}) {
        auto it = body->find(key);
        if (it == body->end())
            continue;
        std::string text;
        if (it->is_number_unsigned())
            text = std::to_string(it->get<std::uint64_t>());
        else if (it->is_number_integer())
            text = std::to_string(it->get<std::int64_t>());
        else if (it->is_string())
            text = it->get<std::string>();
        if (!text.empty() && text != "0")
            return text;
    }
    return std::nullopt;
}

void install(const SharedSecretary& state)
{
    WeakSecretary weak = state;
    connectors::ChannelRuntimes runtimes;
    runtimes.network_recipient = [weak](const Channel& channel, const std::string& peer) -> Result<std::string> {
        auto live = weak.lock();
        if (!live)
            return fail(std::string(connectors::kWebAppUnavailable));
        return send_recipient(*live, channel, peer);
    };
    runtimes.network_endpoint = [weak](const Channel& channel,
                                       const std::string& interface) -> Result<std::optional<std::string>> {
        auto live = weak.lock();
        if (!live)
            return fail(std::string(connectors::kWebAppUnavailable));
        auto found = require_network_skill(*live, channel);
        if (!found)
            return fail(found.error().message());
        return endpoint_for(found->second, interface);
    };
    runtimes.network_run = [weak](Channel channel, std::string endpoint, Json args) -> boost::asio::awaitable<Result<Json>> {
        auto live = weak.lock();
        if (!live)
            co_return fail(std::string(connectors::kWebAppUnavailable));
        co_return co_await run_endpoint(std::move(live), std::move(channel), std::move(endpoint), std::move(args));
    };
    state->connectors->install_runtimes(std::move(runtimes));

    // A Secretary app channel made for an app of this kind is its own.
    secretary::manager_of(*state)->set_network_hand_over(
        [](const SecretaryHandle& app, std::string_view company, const WebApp& record) {
            auto skill = network_skill_for(app, company, record.id);
            if (!skill)
                return false;
            create_channel(app, company, record, *skill);
            return true;
        });

    pairing::NetworkHooks hooks;
    hooks.listener = [](const SharedSecretary& app, const std::string& company, const WebApp& record,
                        std::optional<boost::asio::any_io_executor> executor) -> std::string {
        if (!network_skill_for(*app, company, record.id))
            return "none";
        const std::string id = channel_id_of(company, record);
        std::string listener;
        {
            auto store = app->connectors->channels().lock();
            auto channel = store->get(id);
            if (!channel || channel->connector != kConnector)
                return "none";
            listener = session_state(*app, id);
            ensure_session(app, *channel);
        }
        if (executor && (listener == "offline" || listener.starts_with("fatal:")))
            boost::asio::co_spawn(
                *executor,
                [app, company, app_id = record.id]() -> boost::asio::awaitable<void> {
                    auto shared = app;
                    std::string owner = company, id = app_id;
                    (void)co_await heal_session_from_browser(std::move(shared), std::move(owner), std::move(id));
                },
                boost::asio::detached);
        return listener;
    };
    hooks.resolve_peer = [](SharedSecretary app, std::string company, std::string app_id,
                            std::string peer) -> boost::asio::awaitable<std::optional<std::string>> {
        Json args = Json::object();
        args["to"] = peer;
        std::string endpoint = "resolve_peer";
        auto answer = co_await call_app_endpoint(std::move(app), std::move(company), std::move(app_id),
                                                 std::move(endpoint), std::move(args));
        if (!answer)
            co_return std::nullopt;
        co_return std::string(unicode_trim(
            answer->is_object() && answer->contains("name") && (*answer)["name"].is_string()
                ? (*answer)["name"].get_ref<const std::string&>()
                : std::string()));
    };
    hooks.refresh_capabilities = [](const SecretaryHandle& app, const std::string& company, const WebApp& record) {
        auto skill = network_skill_for(app, company, record.id);
        if (!skill)
            return;
        const std::string id = channel_id_of(company, record);
        auto store = app.connectors->channels().lock();
        if (auto channel = store->get(id)) {
            channel->capabilities = capabilities_for(record, *skill);
            (void)store->put(*channel);
        }
    };
    secretary::manager_of(*state)->set_network_hooks(std::move(hooks));
}

}  // namespace pelunox::secretary::network_skill
