#pragma once
// What every Secretary endpoint shares: reading its JSON body, choosing the
// request's company, the check that the app of the path belongs to that
// company, and the answer shapes.
//
//   auto body = secretary_routes::lang_body(req);      // optional body
//   if (!body) return std::move(body.error());         // 415 / 400 / 422, plain text
//   auto path = secretary_routes::app_in_path(state, req, "id");
//   if (!path) return std::move(path.error());         // 404 {"ok": false, "error"}
//   // path->app_id, path->company
//   ...
//   return secretary_routes::ok_with_status(state, company, Json::object());
//
// Bodies are read by the API's strict extractors: a required body without a
// JSON content type is refused with 415, text that is not JSON with 400, the
// wrong shape (a type, a missing key, a key given twice) with 422. An
// optional body counts as absent when the request has no Content-Type at
// all, whatever it holds.

#include <optional>
#include <string>
#include <string_view>

#include "api/extract.hpp"
#include "api/http.hpp"
#include "api/secretary_routes/requests.hpp"
#include "api/state.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::api::secretary_routes {

// A required JSON body.
template <Record T>
Extracted<T> secretary_body(const Request& req)
{
    return json_body<T>(req);
}

// The optional language body: the defaults (no language, force false) when
// the request has no Content-Type.
Extracted<SecretaryLangRequest> lang_body(const Request& req);

// Nothing when the request's company holds the app (exact id); otherwise the
// finished 404 answer {"ok": false, "error": "unknown web app '<id>' in this
// company — add it first"}.
std::optional<Response> check_app_company(const ApiState& state, const Headers& headers, std::string_view app_id);

// What every endpoint on one app opens with: the app named by the path
// parameter `param`, once check_app_company lets it through, and the
// request's company; otherwise check_app_company's answer.
struct AppInPath {
    std::string app_id;
    std::string company;
};
Extracted<AppInPath> app_in_path(const ApiState& state, const Request& req, std::string_view param);

// 200 {"ok": true, <fields...>}.
Response secretary_ok(Json fields);
// 200 {"ok": true, <fields...>, "secretary": <the company's status>}.
Response ok_with_status(const ApiState& state, std::string_view company, Json fields);
// 400 {"ok": false, "error": message}.
Response secretary_failure(std::string_view message);

// The answer of the routes that start work: 200 {"ok": true, "status",
// "session_id", "workspace_id"} from the operation's object (each null when
// the object lacks it), or the failure of its error.
Response status_answer(const Result<Json>& result);

// The status object of the company, as GET /api/secretary/status answers it.
Json secretary_status_json(const ApiState& state, std::string_view company);

// GET /api/secretary/status: the request's company's status object, whole.
Response secretary_status(const ApiState& state, Request& req);

}  // namespace pelunox::api::secretary_routes
