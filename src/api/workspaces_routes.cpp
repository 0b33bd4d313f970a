/*
 * Serves workspaces and their settings from the locked stores in the application state. Listing
 * and creating first work out the acting company through request_company, which takes the
 * companies lock for itself. Workspaces and their settings live in two stores with separate locks;
 * where both are held at once, the workspace lock is taken first. Failures of a store become 500.
 */
#include "api/workspaces_routes.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "secretary/office/workspace.hpp"
#include "stores/workspace_settings_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::api::workspaces {

namespace {

Response workspace_not_found() { return error_response(404, "Workspace not found"); }

// A header with a byte outside tab and printable ASCII counts as not sent, so the query or the
// fallback decides. The UTF-8 bytes of "é" are 195 and 169, both above 126, and give nullopt.
std::optional<std::string> clean_header(const Headers& headers)
{
    const std::string* h = headers.find("x-company-id");
    if (!h)
        return std::nullopt;
    for (char c : *h) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126)))
            return std::nullopt;
    }
    return *h;
}

const std::string* query_value(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key)
{
    // The last pair with the key wins, so company_id=a&company_id=b gives "b". The result points
    // into query and is good only while query lives. Null means that the key is missing, which is
    // not the same as an empty value.
    const std::string* out = nullptr;
    for (const auto& [k, v] : query)
        if (k == key)
            out = &v;
    return out;
}

}  // namespace

// Only a missing company_id lets "company" be looked at; a company_id with an empty value still
// hides it. The header is handed over beside the chosen value, and active_company settles between
// the two under the companies lock. That lock is taken here, so call this before locking another
// store, as create_workspace does.
std::string request_company(const ApiState& state, const Headers& headers,
                            const std::vector<std::pair<std::string, std::string>>& query, std::string_view fallback)
{
    std::string chosen(fallback);
    if (const auto* v = query_value(query, "company_id"))
        chosen = *v;
    else if (const auto* c = query_value(query, "company"))
        chosen = *c;
    auto header = clean_header(headers);
    auto store = state.app->companies().lock();
    return companies::active_company(*store, header ? std::optional<std::string_view>(*header) : std::nullopt, chosen);
}

Json workspace_settings_value(const stores::WorkspaceSettings& settings)
{
    // An unset retro value is shown as null, so a client can tell a workspace that follows the
    // global setting from one with a value of its own.
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::object();
    out["disabled_skills"] = settings.disabled_skills;
    out["retro_enabled"] = opt(settings.retro_enabled);
    out["retro_min_turns"] = opt(settings.retro_min_turns);
    out["retro_cooldown_secs"] = opt(settings.retro_cooldown_secs);
    return out;
}

Response list_workspaces(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers, query_pairs(req), "");
    Json list = Json::array();
    for (const auto& w : state.app->workspaces().lock()->list_workspaces_for(company))
        list.push_back(w.to_json());
    return json_response(200, list);
}

Response create_workspace(const ApiState& state, Request& req)
{
    const auto query = query_pairs(req);
    auto body = json_body<CreateWorkspaceRequest>(req);
    if (!body)
        return std::move(body.error());
    // The body's company_id is only the fallback; the header and the query come before it.
    const std::string company = request_company(state, req.headers, query, body->company_id);
    // The folder check and the insertion are one step: two creations for one
    // folder give one workspace and one refusal.
    Result<stores::Workspace> made = fail("");
    {
        // The lock ends with this block, so the assignments and the reply below run without it.
        // That is why made is declared outside; it gets its real value here unless the 409 return
        // leaves first.
        auto store = state.app->workspaces().lock();
        if (auto existing = store->find_workspace_by_path(body->path)) {
            Json out = Json::object();
            out["error"] = "A workspace with this path already exists";
            out["existing"] = existing->to_json();
            return json_response(409, out);
        }
        made = store->create_workspace_for(body->name, body->path, company);
    }
    if (!made)
        return error_response(500, made.error().message());
    // The Secretary's assignments now cover the new workspace too.
    secretary::workspace::ensure_workspace_assignments(*state.app);
    return json_response(200, made->to_json());
}

Response get_workspace(const ApiState& state, Request& req)
{
    auto found = state.app->workspaces().lock()->get_workspace(req.param("wid"));
    if (!found)
        return workspace_not_found();
    return json_response(200, found->to_json());
}

Response update_workspace(const ApiState& state, Request& req)
{
    auto body = json_body<UpdateWorkspaceRequest>(req);
    if (!body)
        return std::move(body.error());
    std::optional<std::string> company;
    // A missing or blank company_id leaves company empty, and the update is then told of no new
    // company. The companies lock is freed again before the workspaces are locked.
    if (body->company_id && !unicode_blank(*body->company_id))
        company = state.app->companies().lock()->resolve(*body->company_id);
    // The views borrow the text of body and company, so both must outlive the update call.
    auto as_view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    auto changed = state.app->workspaces().lock()->update_workspace_full(req.param("wid"), as_view(body->name),
                                                                         as_view(body->path), as_view(company));
    // The result has two layers: an error is a failure of the store (500), and a success that
    // holds no workspace means an unknown id (404).
    if (!changed)
        return error_response(500, changed.error().message());
    if (!*changed)
        return workspace_not_found();
    return json_response(200, (*changed)->to_json());
}

Response delete_workspace(const ApiState& state, Request& req)
{
    const std::string& wid = req.param("wid");
    // The workspace goes before its settings. A settings PATCH that ran earlier has its entry
    // removed by the second step, and a later one no longer finds the workspace. The other way
    // round, a PATCH between the two steps could leave an entry behind. The two locks are not held
    // together; if the second step fails, the workspace is already gone.
    if (auto removed = state.app->workspaces().lock()->delete_workspace(wid); !removed)
        return error_response(500, removed.error().message());
    if (auto removed = state.app->workspace_settings().lock()->remove(wid); !removed)
        return error_response(500, removed.error().message());
    return json_response(200, Json{{"ok", true}});
}

Response get_workspace_settings(const ApiState& state, Request& req)
{
    const std::string& wid = req.param("wid");
    if (!state.app->workspaces().lock()->get_workspace(wid))
        return workspace_not_found();
    return json_response(200, workspace_settings_value(state.app->workspace_settings().lock()->get(wid)));
}

Response patch_workspace_settings(const ApiState& state, Request& req)
{
    auto body = json_body<WorkspaceSettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    // The body once more as a value: a retro key given as null returns that
    // value to the global setting.
    auto raw = json_value_body(req);
    auto given_null = [&](const char* key) {
        return raw && raw->is_object() && raw->contains(key) && raw->at(key).is_null();
    };
    const std::string& wid = req.param("wid");
    // The workspace is checked again under the settings lock (workspaces
    // first, as everywhere), so a workspace deleted meanwhile gets no entry.
    auto workspaces = state.app->workspaces().lock();
    if (!workspaces->get_workspace(wid))
        return workspace_not_found();
    // Both guards live until the function returns, so reading, changing and storing the settings
    // are one step, and two patches of one workspace cannot undo each other's fields.
    auto settings = state.app->workspace_settings().lock();
    auto current = settings->get(wid);
    // The given list replaces the old one whole: to add one skill a client sends the full list.
    if (body->disabled_skills)
        current.disabled_skills = *body->disabled_skills;
    if (body->retro_enabled || given_null("retro_enabled"))
        current.retro_enabled = body->retro_enabled;
    // {"retro_min_turns": 5} stores 5. With {"retro_min_turns": null} the typed field is empty but
    // given_null is true, so the empty value is stored. With {} neither test holds and the old
    // value stays. The other two retro keys work alike.
    if (body->retro_min_turns || given_null("retro_min_turns"))
        current.retro_min_turns = body->retro_min_turns;
    if (body->retro_cooldown_secs || given_null("retro_cooldown_secs"))
        current.retro_cooldown_secs = body->retro_cooldown_secs;
    auto stored = settings->set(wid, std::move(current));
    if (!stored)
        return error_response(500, stored.error().message());
    return json_response(200, workspace_settings_value(*stored));
}

}  // namespace pelunox::api::workspaces
