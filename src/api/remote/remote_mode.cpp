#include "api/remote/remote_mode.hpp"

#include <algorithm>

#include "api/extract.hpp"
#include "api/remote/forward.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "core/text/percent.hpp"

namespace pelunox::api::remote {

namespace {

// The session id of "/api/sessions/{sid}/events" ({sid} without "/", maybe
// empty); nothing for any other path.
std::optional<std::string_view> session_events_id(std::string_view path)
{
    constexpr std::string_view head = "/api/sessions/", tail = "/events";
    if (!path.starts_with(head) || !path.ends_with(tail) || path.size() < head.size() + tail.size())
        return std::nullopt;
    auto sid = path.substr(head.size(), path.size() - head.size() - tail.size());
    if (sid.find('/') != std::string_view::npos)
        return std::nullopt;
    return sid;
}

}  // namespace

bool remote_mode_local_path(std::string_view path)
{
    for (std::string_view exact : {"/api/remote", "/api/health", "/api/reports", "/api/shutdown"})
        if (path == exact)
            return true;
    for (std::string_view prefix :
         {"/api/remote/", "/api/settings/bridge", "/api/bridge/", "/api/pelunox/", "/api/plugin-host/"})
        if (path.starts_with(prefix))
            return true;
    return false;
}

std::optional<Json> remote_share(const ApiState& state, std::string_view service)
{
    auto shares = state.app->connectors->bridge().shares.lock();
    for (const auto& share : *shares) {
        if (!share.is_object())
            continue;
        auto it = share.find("service");
        if (it != share.end() && it->is_string() && it->get_ref<const std::string&>() == service)
            return share;
    }
    return std::nullopt;
}

bool share_reconnecting(const Json& share)
{
    auto it = share.is_object() ? share.find("reconnecting") : share.end();
    return it != share.end() && *it == Json(true);
}

bool share_ended(const ApiState& state, std::string_view service)
{
    auto ended = state.app->connectors->bridge().ended_shares.get();
    return std::find(ended.begin(), ended.end(), service) != ended.end();
}

std::string bridge_entry_base(const ApiState& state)
{
    return bridge_config::BridgeConfig::load(state.app->data_dir).entry_url();
}

Response remote_activate(const ApiState& state, Request& req)
{
    auto body = json_body<RemoteActivateRequest>(req);
    if (!body)
        return std::move(body.error());
    auto share = remote_share(state, body->service);
    if (!share)
        return error_response(404, "remote app not found");
    if (auto it = share->find("api_entry"); it == share->end() || !it->is_string())
        return error_response(503, "remote app has no API entry (offline or old version)");
    // The share is looked up first; the active remote's lock is taken alone.
    state.app->active_remote.set(body->service);
    state.app->connectors->bridge().remote_left.set(std::nullopt);
    Json out = Json::object();
    out["ok"] = true;
    out["service"] = body->service;
    out["share"] = std::move(*share);
    return json_response(200, out);
}

Response remote_deactivate(const ApiState& state, Request&)
{
    state.app->active_remote.set(std::nullopt);
    return json_response(200, Json{{"ok", true}});
}

Response remote_status(const ApiState& state, Request&)
{
    auto service = state.app->active_remote.get();
    if (!service) {
        // Remote mode that ended without the user says why.
        Json out{{"active", false}};
        if (auto left = state.app->connectors->bridge().remote_left.get())
            out["reason"] = *left;
        return json_response(200, out);
    }
    auto share = remote_share(state, *service);
    Json out = Json::object();
    out["active"] = true;
    out["service"] = *service;
    out["share"] = share ? std::move(*share) : Json(nullptr);
    return json_response(200, out);
}

Layer remote_mode_mw(ApiState state, RemoteOptions options)
{
    return [state = std::move(state), options](const Request& head) -> std::optional<Diversion> {
        if (const std::string* internal = head.headers.find("x-pelunox-internal"); internal && *internal == "1")
            return std::nullopt;
        auto service = state.app->active_remote.get();
        if (!service || !head.path.starts_with("/api/") || remote_mode_local_path(head.path))
            return std::nullopt;

        std::optional<std::string> sid;
        if (head.path == "/api/events") {
            sid = "";
        } else if (auto raw = session_events_id(head.path)) {
            // An id that does not decode to text goes the ordinary way.
            sid = percent_decode_utf8(*raw);
        }
        if (sid) {
            return Diversion{AsyncHandler([state, service = *service, sid = *sid, options](Request&) {
                return remote_stream_impl(state, service, sid, options);
            })};
        }
        return Diversion{AsyncHandler([state, service = *service](Request& req) {
                             return remote_forward_impl(state, service, req.path.substr(5), req);
                         }),
                         kRemoteBodyLimit, kRemoteCallWait};
    };
}

}  // namespace pelunox::api::remote
