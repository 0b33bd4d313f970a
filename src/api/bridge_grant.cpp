#include "api/bridge_settings.hpp"

#include <array>
#include <memory>

#include "app/app_state.hpp"
#include "auth_pelunox/account.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "http/client.hpp"
#include "llm/errors.hpp"
#include "maker_addresses/addresses.hpp"
#include "maker_addresses/maker_call.hpp"

namespace pelunox::api::remote {

namespace {

using bridge_config::BridgeConfig;
using namespace std::chrono_literals;

constexpr std::string_view kGrantLog = "bridge";
// A maker service that never answers must not hold the request for ever.

// The maker's companion grants, in the order they are asked for.
constexpr std::array<std::string_view, 2> kCompanionKinds = {"mobile", "manager"};

Json grant_failure(std::string_view message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = message;
    return out;
}

std::string grant_text(const Json& answer, const char* key)
{
    if (answer.is_object())
        if (auto it = answer.find(key); it != answer.end() && it->is_string())
            return it->get<std::string>();
    return {};
}

Json grant_value(const Json& answer, const char* key)
{
    if (answer.is_object())
        if (auto it = answer.find(key); it != answer.end())
            return *it;
    return nullptr;
}

std::unique_ptr<http::Client> maker_client(asio::any_io_executor executor)
{
    // Three calls one after another stay within the handler's own limit.
    return std::make_unique<http::Client>(std::move(executor), maker_addresses::maker_client_options());
}

http::Request maker_request(const std::string& url, const std::string& api_token, const std::string& system_id)
{
    http::Request req;
    req.method = "POST";
    req.url = url;
    // Sensitive: the client never writes the value anywhere.
    req.headers.add("Authorization", "Bearer " + api_token, /*sensitive=*/true);
    req.headers.add("Content-Type", "application/json");
    req.body = Json{{"system_id", system_id}}.dump();
    return req;
}

// A failed main grant: recorded as the maker-hosted relay's last error.
Json record_grant_error(const std::filesystem::path& data_dir, const std::string& message)
{
    auto saved = BridgeConfig::update(data_dir, [&](BridgeConfig& cfg) { cfg.pelunox.last_error = message; });
    if (!saved)
        return grant_failure(message + " (and bridge.json could not be saved: " + saved.error().to_string() + ")");
    return grant_failure(message);
}

struct Companion {
    std::string service;
    std::string token;
};

// One companion grant; nothing when it failed (a failed request or status
// is logged, an unreadable answer is not).
asio::awaitable<std::optional<Companion>> companion_grant(http::Client& client, std::string url,
                                                          std::string api_token, std::string system_id,
                                                          std::string_view kind)
{
    std::string companion_id = system_id + "-" + std::string(kind);
    auto req = maker_request(url, api_token, companion_id);
    auto sent = co_await client.send(std::move(req));
    if (!sent) {
        log::linef(kGrantLog, "{} companion grant failed: {}", kind, http::describe(sent.error()));
        co_return std::nullopt;
    }
    const int status = sent->status();
    if (!sent->ok()) {
        log::linef(kGrantLog, "{} companion grant failed: {} {}", kind, status,
                   llm::reason_phrase(static_cast<uint16_t>(status)));
        co_return std::nullopt;
    }
    auto body = co_await sent->read_all();
    if (!body)
        co_return std::nullopt;
    auto answer = parse_json(*body);
    if (!answer)
        co_return std::nullopt;
    co_return Companion{grant_text(*answer, "service"), grant_text(*answer, "manager_token")};
}

}  // namespace

asio::awaitable<Json> bridge_pelunox_grant(std::filesystem::path data_dir, connectors::Kick& kick)
{
    auto auth = auth_pelunox::load_auth(data_dir);
    if (!auth.signed_in())
        co_return grant_failure("Not logged into PeluNox. Log in first to use the PeluNox bridge.");
    std::string url = maker_addresses::service_base() + "/api/bridge/grant";
    std::string system_id = bridge_config::load_or_create_system_id(data_dir);

    auto executor = co_await asio::this_coro::executor;
    auto client = maker_client(executor);
    auto req = maker_request(url, auth.api_token, system_id);
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return record_grant_error(data_dir, "could not reach PeluNox: " +
                                                    (sent.error().kind == http::TransportKind::Timeout
                                                         ? maker_addresses::maker_failure(sent.error())
                                                         : http::describe(sent.error())));
    const int status = sent->status();
    auto read = co_await sent->read_all();
    std::string body = read ? std::move(*read) : std::string();
    if (status < 200 || status > 299)
        co_return record_grant_error(data_dir, llm::http_error_message(static_cast<uint16_t>(status), body));
    auto parsed = parse_json(body);
    if (!parsed)
        co_return grant_failure("bad grant response: " + parsed.error().to_string());
    const Json& answer = *parsed;

    std::array<std::optional<Companion>, kCompanionKinds.size()> companions;
    for (size_t i = 0; i < kCompanionKinds.size(); ++i)
        companions[i] = co_await companion_grant(*client, url, auth.api_token, system_id, kCompanionKinds[i]);

    // Applied after the companion calls, onto the file as it is then, so a
    // settings change saved meanwhile is kept.
    auto saved = BridgeConfig::update(data_dir, [&](BridgeConfig& cfg) {
        cfg.mode = "remote";
        cfg.pelunox.enabled = true;
        cfg.pelunox.service = grant_text(answer, "service");
        cfg.pelunox.manager_token = grant_text(answer, "manager_token");
        cfg.pelunox.url = grant_text(answer, "bridge_url");
        cfg.pelunox.logged_in = true;
        cfg.pelunox.last_error.clear();
        if (const auto& mobile = companions[0]) {
            cfg.pelunox.mobile_service = mobile->service;
            cfg.pelunox.mobile_manager_token = mobile->token;
        }
        if (const auto& manager = companions[1]) {
            cfg.pelunox.manager_mobile_service = manager->service;
            cfg.pelunox.manager_mobile_token = manager->token;
        }
        cfg.remote.deployed = false;
    });
    if (!saved)
        co_return grant_failure("could not save bridge settings: " + saved.error().to_string());
    kick.signal();

    Json out = Json::object();
    out["ok"] = true;
    out["service"] = saved->pelunox.service;
    out["pelunox_id"] = grant_value(answer, "pelunox_id");
    out["system_id"] = system_id;
    out["instance_id"] = grant_value(answer, "instance_id");
    out["bridge_url"] = saved->pelunox.url;
    out["ws_url"] = grant_value(answer, "ws_url");
    co_return out;
}

asio::awaitable<Json> bridge_pelunox_revoke(std::filesystem::path data_dir, connectors::Kick& kick)
{
    auto auth = auth_pelunox::load_auth(data_dir);
    if (auth.signed_in()) {
        std::string url = maker_addresses::service_base() + "/api/bridge/revoke";
        std::string system_id = bridge_config::load_or_create_system_id(data_dir);
        auto executor = co_await asio::this_coro::executor;
        auto client = maker_client(executor);
        // The maker's answers change nothing here: the relay is switched
        // off locally whatever they say.
        std::array<std::string, 3> ids = {system_id, system_id + "-mobile", system_id + "-manager"};
        for (const auto& id : ids) {
            auto req = maker_request(url, auth.api_token, id);
            (void)co_await client->send(std::move(req));
        }
    }
    auto saved = BridgeConfig::update(data_dir, [](BridgeConfig& cfg) {
        cfg.pelunox.enabled = false;
        cfg.pelunox.manager_token.clear();
        cfg.pelunox.mobile_service.clear();
        cfg.pelunox.mobile_manager_token.clear();
        cfg.pelunox.manager_mobile_service.clear();
        cfg.pelunox.manager_mobile_token.clear();
        cfg.pelunox.last_error.clear();
    });
    if (!saved)
        co_return grant_failure("could not save bridge settings: " + saved.error().to_string());
    kick.signal();
    Json out = Json::object();
    out["ok"] = true;
    out["enabled"] = false;
    co_return out;
}

asio::awaitable<Response> bridge_pelunox_grant_post(ApiState state, Request&)
{
    auto connectors = state.app->connectors;
    Json answer = co_await bridge_pelunox_grant(state.app->data_dir, connectors->bridge().kick);
    co_return json_response(200, answer);
}

asio::awaitable<Response> bridge_pelunox_revoke_post(ApiState state, Request&)
{
    auto connectors = state.app->connectors;
    Json answer = co_await bridge_pelunox_revoke(state.app->data_dir, connectors->bridge().kick);
    co_return json_response(200, answer);
}

}  // namespace pelunox::api::remote
