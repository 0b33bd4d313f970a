#include "api/sessions_routes.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "api/user_only.hpp"
#include "app/app_state.hpp"
#include "browser/app_tabs.hpp"
#include "chat/session_control.hpp"
#include "core/log.hpp"
#include "questions/question_service.hpp"
#include "stores/session_store.hpp"
#include "subagent/cancel.hpp"

namespace pelunox::api {

const RecordDesc<QuestionReplyRequest>& QuestionReplyRequest::record()
{
    using Self = QuestionReplyRequest;
    static const RecordDesc<Self> desc = describe<Self>("QuestionReplyRequest", defaulted("answers", &Self::answers));
    return desc;
}

namespace sessions {

namespace {

void log_failure(const Result<void>& r, std::string_view what)
{
    if (!r)
        log::linef("sessions", "{}: {}", what, r.error().to_string());
}

Json ok_body()
{
    return Json{{"ok", true}};
}

}  // namespace

// ---- create, list, read, delete ----

Response create_session(const ApiState& state, Request& req)
{
    auto body = json_body<CreateSessionRequest>(req);
    if (!body)
        return std::move(body.error());
    auto store = state.app->sessions().lock();
    auto created = store->create_session(body->title, body->workspace_id, body->directory);
    if (!created)
        return error_response(500, "could not create the session: " + created.error().to_string());
    if (!body->kind.empty())
        log_failure(store->update_session(created->id, {{"kind", body->kind}}), "could not set the session kind");
    auto again = store->get_session(created->id);
    return json_response(200, (again ? *again : *created).to_json());
}

Response list_sessions(const ApiState& state, Request& req)
{
    // "workspace_id" wins whenever it is present, even empty.
    std::optional<std::string> workspace, project;
    for (auto& [k, v] : query_pairs(req)) {
        if (k == "workspace_id")
            workspace = v;
        else if (k == "project_id")
            project = v;
    }
    std::string filter = workspace ? *workspace : project.value_or("");
    auto store = state.app->sessions().lock();
    Json out = Json::array();
    for (const auto& s : store->list_sessions(filter))
        if (s.kind != "workflow" && s.kind != "memory")
            out.push_back(s.to_json());
    return json_response(200, out);
}

Response get_session(const ApiState& state, Request& req)
{
    const std::string& sid = req.param("sid");
    auto store = state.app->sessions().lock();
    auto session = store->get_session(sid);
    if (!session)
        return error_response(404, "Session not found");
    Json messages = Json::array();
    for (const auto& m : store->get_messages(sid))
        messages.push_back(m.to_json());
    Json todos = Json::array();
    for (const auto& t : store->get_todos(sid))
        todos.push_back(t.to_json());
    auto tabs = state.app->app_tabs_snapshot();
    Json tab_list = Json::array();
    for (const auto& t : tabs.tabs)
        tab_list.push_back(t.to_json());
    Json out = Json::object();
    out["session"] = session->to_json();
    out["messages"] = std::move(messages);
    out["todos"] = std::move(todos);
    out["tabs"] = std::move(tab_list);
    out["active_tab"] = tabs.active ? Json(*tabs.active) : Json(nullptr);
    return json_response(200, out);
}

Response delete_session(const ApiState& state, Request& req)
{
    chat::delete_session(state, req.param("sid"));
    return json_response(200, ok_body());
}

// ---- queued messages ----

Response cancel_queued_message(const ApiState& state, Request& req)
{
    Json out = ok_body();
    out["cancelled"] = chat::cancel_queued(state, req.param("sid"), req.param("message_id"));
    return json_response(200, out);
}

Response send_now_message(const ApiState& state, Request& req)
{
    Json out = ok_body();
    out["promoted"] = chat::send_now(state, req.param("sid"), req.param("message_id"));
    return json_response(200, out);
}

Response force_push_message(const ApiState& state, Request& req)
{
    Json out = ok_body();
    out["dropped"] = chat::force_push(state, req.param("sid"), req.param("message_id"));
    return json_response(200, out);
}

// ---- abort and todos ----

Response abort_session(const ApiState& state, Request& req)
{
    Json out = ok_body();
    const std::string sid = req.param("sid");
    out["cancelled_subagents"] =
        chat::abort_turn(state, sid, [&] { return subagent::cancel_running_for_session(state, sid); });
    return json_response(200, out);
}

Response clear_session_todos(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    {
        auto store = app.sessions().lock();
        if (!store->get_session(sid))
            return error_response(404, "Session not found");  // no record made for a session that never was
        auto r = store->update_todos(sid, {});
        if (!r)
            log::linef("sessions", "could not clear the todos of {}: {}", sid, r.error().to_string());
    }
    events::emit(app.events, sid, "todo.updated", Json{{"todos", Json::array()}});
    return json_response(200, ok_body());
}

// ---- rollback ----

Response rollback_session(const ApiState& state, Request& req)
{
    auto body = json_body<RollbackRequest>(req);
    if (!body)
        return std::move(body.error());
    auto removed = chat::rollback(state, req.param("sid"), body->message_id);
    if (!removed)
        return error_response(404, "Session not found");
    Json out = ok_body();
    out["removed"] = Json::array();
    for (const auto& m : *removed)
        out["removed"].push_back(m.to_json());
    return json_response(200, out);
}

// ---- questions ----

Response reply_question(const ApiState& state, Request& req)
{
    if (auto refused = refuse_model_process(req))
        return std::move(*refused);
    auto body = json_body<QuestionReplyRequest>(req);
    if (!body)
        return std::move(body.error());
    bool done = state.questions->reply(*state.app, req.param("sid"), req.param("request_id"), std::move(body->answers));
    if (!done)
        return error_response(404, "Question not found");
    return json_response(200, ok_body());
}

Response reject_question(const ApiState& state, Request& req)
{
    if (auto refused = refuse_model_process(req))
        return std::move(*refused);
    bool done = state.questions->reject(*state.app, req.param("sid"), req.param("request_id"));
    if (!done)
        return error_response(404, "Question not found");
    return json_response(200, ok_body());
}

}  // namespace sessions
}  // namespace pelunox::api
