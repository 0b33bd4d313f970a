/*
 * Answers the subagent proposal endpoints by handing each decision to the subagent module and then
 * reading the registry again. Accept and reject are coroutines: they wait for that module, turn
 * its failure into the 400 of refused, and on success add the proposal as listed_proposal finds it
 * at that moment.
 */
#include "api/subagents_routes.hpp"

#include <string>

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/decide.hpp"

namespace pelunox::api::subagents {

namespace {

Response refused(const Error& e)
{
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = e.message();
    return json_response(400, body);
}

// The registry's proposal with that id (as listed), or null.
Json listed_proposal(const ApiState& state, const std::string& id)
{
    for (const auto& p : state.app->subagent_proposals->list())
        if (p.id == id)
            return p.to_json();
    return Json(nullptr);
}

}  // namespace

Response list_proposals(const ApiState& state, Request&)
{
    Json list = Json::array();
    for (const auto& p : state.app->subagent_proposals->list())
        list.push_back(p.to_json());
    Json body = Json::object();
    body["proposals"] = std::move(list);
    return json_response(200, body);
}

// state is taken by value so that the coroutine frame holds its own copy while suspended; it is
// needed again after the co_await to look up the proposal.
asio::awaitable<Response> accept_proposal(ApiState state, Request& req)
{
    const std::string id = req.param("id");
    chat::ChatRuntime runtime = state;
    Result<std::string> commit = co_await subagent::accept_proposal(runtime, id);
    if (!commit)
        co_return refused(commit.error());
    Json body = Json::object();
    body["ok"] = true;
    body["commit"] = *commit;
    body["proposal"] = listed_proposal(state, id);
    co_return json_response(200, body);
}

asio::awaitable<Response> reject_proposal(ApiState state, Request& req)
{
    const std::string id = req.param("id");
    auto request = json_body<RejectProposalRequest>(req);
    // A failed body parse already carries a finished response, which is returned before any
    // decision is made.
    if (!request)
        co_return std::move(request.error());
    chat::ChatRuntime runtime = state;
    Result<models::SubagentProposal> retry = co_await subagent::reject_proposal(runtime, id, request->feedback);
    if (!retry)
        co_return refused(retry.error());
    Json body = Json::object();
    body["ok"] = true;
    // "retry" is the proposal the rejection returned, while "proposal" is looked up under the id
    // that was rejected.
    body["retry"] = retry->to_json();
    body["proposal"] = listed_proposal(state, id);
    co_return json_response(200, body);
}

}  // namespace pelunox::api::subagents
