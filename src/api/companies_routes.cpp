#include "api/companies_routes.hpp"

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::api::companies_routes {

namespace {

Json ok_company(const companies::Company& c)
{
    Json out = Json::object();
    out["ok"] = true;
    out["company"] = c.to_json();
    return out;
}

}  // namespace

Response list_companies(const ApiState& state, Request&)
{
    Json list = Json::array();
    bool multi = false;
    {
        auto store = state.app->companies().lock();
        multi = state.app->settings().lock()->settings().modules.companies_enabled;
        for (const auto& c : store->list())
            list.push_back(c.to_json());
    }
    Json out = Json::object();
    out["companies"] = std::move(list);
    out["multi"] = multi;
    return json_response(200, out);
}

Response get_company(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    auto found = state.app->companies().lock()->get(id);
    if (!found)
        return failure_reply(404, "company '" + id + "' not found");
    return json_response(200, Json{{"company", found->to_json()}});
}

Response create_company(const ApiState& state, Request& req)
{
    auto body = json_body<CompanyWriteRequest>(req);
    if (!body)
        return std::move(body.error());
    auto made = state.app->companies().lock()->create(body->name);
    if (!made)
        return failure_reply(400, made.error().message());
    return json_response(201, ok_company(*made));
}

Response rename_company(const ApiState& state, Request& req)
{
    auto body = json_body<CompanyWriteRequest>(req);
    if (!body)
        return std::move(body.error());
    auto renamed = state.app->companies().lock()->rename(req.param("id"), body->name);
    if (!renamed)
        return failure_reply(400, renamed.error().message());
    return json_response(200, ok_company(*renamed));
}

Response delete_company(const ApiState& state, Request& req)
{
    const std::string& id = req.param("id");
    // Both locks, workspaces first (the program's order): no workspace can be
    // made for the company between the count and the removal.
    auto workspaces = state.app->workspaces().lock();
    auto store = state.app->companies().lock();
    auto removed = store->remove(id, workspaces->count_for_company(id));
    if (!removed)
        return failure_reply(400, removed.error().message());
    return json_response(200, Json{{"ok", true}});
}

}  // namespace pelunox::api::companies_routes
