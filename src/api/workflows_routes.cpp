/*
 * Maps the workflow and run endpoints onto workflow_actions: a handler takes the path parameters
 * and, where needed, the company and the body from the request, makes one call and turns its
 * result into JSON. Nothing is kept here between requests. Create and update share wf_save, and
 * the simple changes and the dry run answer through wf_done. Lookups that find nothing get their
 * 404 here, while a refused change hands its error to failure_reply as it is.
 */
#include "api/workflows_routes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/paging.hpp"
#include "app/app_state.hpp"
#include "models/workflow.hpp"
#include "workflow_actions/definitions.hpp"
#include "workflow_actions/runs.hpp"

namespace pelunox::api::workflow_routes {

namespace {

// {"ok": true, key: value}.
Response wf_done(const char* key, Json value)
{
    Json out = Json::object();
    out["ok"] = true;
    // A null key, as delete_workflow passes, leaves the reply at {"ok": true} and drops the value.
    if (key)
        out[key] = std::move(value);
    return json_response(200, out);
}

// The body as a workflow record (it must carry "id").
Extracted<models::Workflow> wf_body_workflow(const Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return tl::unexpected(std::move(body.error()));
    // Two kinds of bad body are told apart: json_value_body brings its own reply for a body it
    // refuses, and JSON that does not fit a workflow gets 422 as plain text, not in the {"ok":
    // false} form.
    auto workflow = models::Workflow::from_json(*body);
    if (!workflow)
        return tl::unexpected(text_response(
            422, "Failed to deserialize the JSON body into the target type: " + workflow.error().message()));
    return std::move(*workflow);
}

// Create and update differ only in path_id. Without it the body's id names the workflow; with it
// the path wins, so a PUT to .../workflows/a with the body id "b" saves under "a". The reply shows
// the workflow as the save returned it, not as it was sent.
Response wf_save(const ApiState& state, Request& req, const std::optional<std::string>& path_id)
{
    std::string company = request_company(state, req.headers);
    auto workflow = wf_body_workflow(req);
    if (!workflow)
        return std::move(workflow.error());
    if (path_id)
        workflow->id = *path_id;
    auto saved = workflow_actions::save_workflow(*state.app, req.param("wid"), company, std::move(*workflow));
    if (!saved)
        return failure_reply(saved.error());
    return wf_done("workflow", saved->to_json());
}

}  // namespace

Response list_workflows(const ApiState& state, Request& req)
{
    // There are three outcomes: a ready refusal, a page request, or neither, which means that no
    // paging was asked for.
    auto paging = page_query(query_pairs(req));
    if (auto* refused = std::get_if<Response>(&paging))
        return std::move(*refused);
    Json out = Json::object();
    auto* ask = std::get_if<PageAsk>(&paging);
    if (!ask) {
        // Without paging the reply holds "workflows" alone; "total" and "next_cursor" come only
        // with a page.
        out["workflows"] = workflow_actions::list_published(*state.app, request_company(state, req.headers));
        return json_response(200, out);
    }
    // A page: the workflows after the cursor (the id of the previous page's
    // last one) in the list's order.
    auto page =
        workflow_actions::list_published_page(*state.app, request_company(state, req.headers), ask->limit, ask->cursor);
    out["workflows"] = std::move(page.entries);
    out["total"] = page.total;
    // Null tells the client that no page follows; otherwise it sends this value back as the cursor
    // of its next request.
    out["next_cursor"] = page.next ? Json(*page.next) : Json(nullptr);
    return json_response(200, out);
}

Response get_workflow(const ApiState& state, Request& req)
{
    auto found = workflow_actions::read_workflow(*state.app, req.param("wid"), req.param("id"));
    if (!found)
        return failure_reply(404, "workflow not found");
    return json_response(200, *found);
}

Response create_workflow(const ApiState& state, Request& req) { return wf_save(state, req, std::nullopt); }

Response update_workflow(const ApiState& state, Request& req) { return wf_save(state, req, req.param("id")); }

Response delete_workflow(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto deleted = workflow_actions::delete_workflow(*state.app, req.param("wid"), company, req.param("id"));
    if (!deleted)
        return failure_reply(deleted.error());
    return wf_done(nullptr, Json());
}

Response publish_workflow(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto version = workflow_actions::publish_workflow(*state.app, req.param("wid"), company, req.param("id"));
    if (!version)
        return failure_reply(version.error());
    return wf_done("version", *version);
}

Response set_workflow_enabled(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    // Only the JSON value true switches the workflow off.
    auto flag = body->is_object() ? body->find("disabled") : body->end();
    // {"disabled": true} gives true; 1, "true", a missing key and a body that is no object give
    // false, which switches the workflow on. The value is looked at only after the object test and
    // the end test, so the order of this condition matters.
    bool disabled = body->is_object() && flag != body->end() && flag->is_boolean() && flag->get<bool>();
    auto set = workflow_actions::set_workflow_disabled(*state.app, req.param("wid"), company, req.param("id"),
                                                       disabled);
    if (!set)
        return failure_reply(set.error());
    return wf_done("disabled", *set);
}

asio::awaitable<Response> dry_run_workflow(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    auto request = workflow_actions::run_request(*body);
    auto simulation = workflow_actions::dry_run_workflow(*state.app, req.param("wid"), std::move(company),
                                                         req.param("id"), std::move(request));
    auto trace = co_await std::move(simulation);
    if (!trace)
        co_return failure_reply(trace.error());
    // The lines keep the order of the trace. They are moved out of it, so the trace must not be
    // read after this loop.
    Json lines = Json::array();
    for (auto& line : *trace)
        lines.push_back(std::move(line));
    co_return wf_done("trace", std::move(lines));
}

asio::awaitable<Response> trigger_workflow(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    // The dry run reads its body through the same run_request, so a body tried there means the
    // same here.
    auto request = workflow_actions::run_request(*body);
    auto run = workflow_actions::trigger_workflow(*state.app, req.param("wid"), std::move(company), req.param("id"),
                                                  std::move(request));
    auto triggered = co_await std::move(run);
    if (!triggered)
        co_return failure_reply(triggered.error());
    Json out = Json::object();
    out["ok"] = true;
    out["run_id"] = std::move(triggered->run_id);
    // The run waits for the user's answer to a question of its agent's turn
    // (the run goes on once it is answered).
    if (triggered->question) {
        // Without a question these three keys are absent and the reply is "ok" and "run_id" alone.
        // The status code is 200 either way, so a client has to look for "status" to see that the
        // run is waiting.
        out["status"] = "waiting";
        out["waiting_for"] = "answer";
        out["question"] = std::move(*triggered->question);
    }
    co_return json_response(200, out);
}

Response list_runs(const ApiState& state, Request& req)
{
    std::optional<std::string> workflow_id;
    // With a repeated workflow_id the last one counts: ?workflow_id=a&workflow_id=b asks for the
    // runs of "b". Without one the optional stays empty and no workflow is passed on as a filter.
    for (auto& [name, value] : query_pairs(req))
        if (name == "workflow_id")
            workflow_id = value;
    // list_runs_body returns the JSON as finished text, so the response is filled by hand;
    // json_response takes a JSON value and would need a parse first.
    Response res;
    res.status = 200;
    res.headers.add("content-type", "application/json");
    res.body = workflow_actions::list_runs_body(*state.app, workflow_id);
    return res;
}

Response get_run(const ApiState& state, Request& req)
{
    // A run is addressed by its workflow id and run id together; no workspace is part of the path.
    auto run = workflow_actions::read_run(*state.app, req.param("wf"), req.param("rid"));
    if (!run)
        return failure_reply(404, "run not found");
    Json out = Json::object();
    out["run"] = std::move(*run);
    return json_response(200, out);
}

Response get_run_report(const ApiState& state, Request& req)
{
    Json out = Json::object();
    // Whatever comes back becomes "report" with status 200, so a client learns from the value, not
    // from the status, what it got.
    out["report"] = workflow_actions::read_run_report(*state.app, req.param("wf"), req.param("rid"));
    return json_response(200, out);
}

}  // namespace pelunox::api::workflow_routes
