/*
 * Answers one request with a workspace's drafts, each paired with the version now published under
 * the same id. The workspace id is checked as a single name, then against the request's company,
 * and only then are the drafts read.
 */
#include "api/workflow_drafts_routes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/failure_reply.hpp"
#include "app/app_state.hpp"
#include "workflow_actions/company_scope.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflow_actions/refusal.hpp"
#include "workflows/file_names.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::api::workflow_drafts_routes {

Response list_workflow_drafts(const ApiState& state, Request& req)
{
    const std::string& workspace = req.param("wid");
    // The refusal is taken without testing for one, so refuse_name must refuse each name that
    // is_single_name turns down.
    if (!workflows::is_single_name(workspace))
        return failure_reply(workflow_actions::refuse_name("workspace id", workspace).value());
    if (auto admitted = workflow_actions::company_guard(*state.app, workspace, request_company(state, req.headers));
        !admitted)
        return failure_reply(admitted.error());

    workflows::WorkflowStore store = workflow_actions::workflow_store(*state.app);
    std::vector<models::Workflow> drafts = store.list_drafts(workspace);
    // Ids compare as text, so "w10" comes before "w2".
    std::stable_sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    Json list = Json::array();
    for (const auto& draft : drafts) {
        Json entry = Json::object();
        entry["workflow"] = draft.to_json();
        // One lookup for each draft, so the work grows with the list.
        auto published = store.get_published(workspace, draft.id);
        entry["published_version"] = published ? Json(published->version) : Json(nullptr);
        list.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["drafts"] = std::move(list);
    return json_response(200, out);
}

}  // namespace pelunox::api::workflow_drafts_routes
