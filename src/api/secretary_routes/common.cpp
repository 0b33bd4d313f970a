/*
 * Supplies the steps the Secretary handlers share: reading an optional language body, resolving
 * the path's app within the request's company, and shaping the answers. Refusals travel as
 * finished responses in the error slot, so a handler can return them directly. The status object
 * is built in one place and serves both the status route and the answers that embed it.
 */
#include "api/secretary_routes/common.hpp"

#include <fmt/format.h>

#include "api/failure_reply.hpp"
#include "app/app_state.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/office/status.hpp"

namespace pelunox::api::secretary_routes {

Extracted<SecretaryLangRequest> lang_body(const Request& req)
{
    auto body = optional_json_body<SecretaryLangRequest>(req);
    if (!body)
        return tl::unexpected(std::move(body.error()));
    // An absent body becomes a default record, so callers read language and force without a second
    // check.
    return body->value_or(SecretaryLangRequest{});
}

// An empty result means the app may be used; a value is the refusal to send.
std::optional<Response> check_app_company(const ApiState& state, const Headers& headers, std::string_view app_id)
{
    const std::string company = request_company(state, headers);
    if (secretary::manager_of(*state.app)->webapp_for(company, app_id))
        return std::nullopt;
    return failure_reply(404, fmt::format("unknown web app '{}' in this company \u2014 add it first", app_id));
}

Extracted<AppInPath> app_in_path(const ApiState& state, const Request& req, std::string_view param)
{
    std::string app_id = req.param(param);
    if (auto refused = check_app_company(state, req.headers, app_id))
        return tl::unexpected(std::move(*refused));
    // The id is moved only now because the check above still reads it through a string_view.
    return AppInPath{std::move(app_id), request_company(state, req.headers)};
}

Response secretary_ok(Json fields)
{
    Json out = Json::object();
    out["ok"] = true;
    // Fields are copied in after "ok", so a field of that name would replace the true set above.
    for (auto& [key, value] : fields.items())
        out[key] = std::move(value);
    return json_response(200, out);
}

Response ok_with_status(const ApiState& state, std::string_view company, Json fields)
{
    fields["secretary"] = secretary_status_json(state, company);
    return secretary_ok(std::move(fields));
}

Response secretary_failure(std::string_view message) { return failure_reply(400, message); }

Response status_answer(const Result<Json>& result)
{
    if (!result)
        return secretary_failure(result.error().message());
    Json fields = Json::object();
    // Keys beyond these three are dropped. An object {"status": "analyzing", "extra": 1} answers
    // with that status, a null session_id and a null workspace_id; a result that is no object
    // gives three nulls.
    for (const char* key : {"status", "session_id", "workspace_id"})
        fields[key] = result->is_object() ? result->value(key, Json()) : Json();
    return secretary_ok(std::move(fields));
}

Json secretary_status_json(const ApiState& state, std::string_view company)
{
    // Apps served through a network-level skill carry their channel and the
    // state of its realtime session.
    Json status = secretary::daemon::status_json_for(*state.app, company);
    // The app lookups below use the normalized id, while the base status is asked for with the id
    // as given.
    const std::string owner = models::normalize_company_id(company);
    if (auto apps = status.find("apps"); apps != status.end() && apps->is_array())
        for (auto& entry : *apps) {
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string())
                continue;
            auto app = secretary::manager_of(*state.app)->webapp_for(owner, id->get<std::string>());
            if (!app || !secretary::network_skill::is_network_app(*state.app, owner, app->id))
                continue;
            Json network = secretary::network_skill::app_status_json(*state.app, owner, *app);
            // Network values overwrite entry keys of the same name; the entry's other keys stay.
            // Since entry is a reference, the change lands in the status returned below.
            for (auto& [key, value] : network.items())
                entry[key] = value;
        }
    return status;
}

Response secretary_status(const ApiState& state, Request& req)
{
    return json_response(200, secretary_status_json(state, request_company(state, req.headers)));
}

}  // namespace pelunox::api::secretary_routes
