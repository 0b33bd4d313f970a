/*
 * Turns two HTTP requests about workflow design into calls to the workflow_assistant module, and
 * its answers into JSON replies. Both handlers are coroutines that parse the body first and answer
 * a bad one at once, so the module is not started for it. The assistant call brings its own status
 * and body back; for a description the status is chosen here from the kind of the error.
 */
#include "api/workflow_assistant_routes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "workflow_assistant/assistant.hpp"
#include "workflow_assistant/describe.hpp"

namespace pelunox::api::workflow_assistant_routes {

asio::awaitable<Response> workflows_assistant(const ApiState& state, Request& req)
{
    auto body = json_body<AssistantRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::vector<workflow_assistant::AssistantMessage> messages;
    messages.reserve(body->messages.size());
    for (auto& m : body->messages)
        messages.push_back({std::move(m.role), std::move(m.content)});
    auto answer = co_await workflow_assistant::run_workflow_assistant(
        share_handle<workflow_assistant::AssistantHandle>(state.app), req.param("wid"), std::move(messages),
        std::move(body->workflow), workflow_assistant::timer_pause());
    co_return json_response(answer.status, answer.body);
}

asio::awaitable<Response> describe_workflow(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    auto described =
        co_await workflow_assistant::describe_workflow(share_handle<workflow_assistant::AssistantHandle>(state.app),
                                                       req.param("wid"), req.param("id"), std::move(*body));
    if (!described) {
        // NotFound becomes 404 and any other kind 400, so a new error kind in the module reads as
        // a bad request until it gets a case here.
        unsigned status = described.error().kind() == ErrorKind::NotFound ? 404 : 400;
        co_return failure_reply(status, described.error().to_string());
    }
    Json out = Json::object();
    out["ok"] = true;
    out["description"] = std::move(*described);
    co_return json_response(200, out);
}

}  // namespace pelunox::api::workflow_assistant_routes
