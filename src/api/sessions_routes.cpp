#include "api/sessions_routes.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "browser/app_tabs.hpp"
#include "chat/queue.hpp"
#include "core/log.hpp"
#include "questions/question_service.hpp"
#include "stores/session_store.hpp"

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

void emit_message_updated(app::AppState& app, const std::string& sid, const std::string& mid)
{
    auto msg = app.sessions().lock()->get_message(sid, mid);
    if (msg)
        events::emit(app.events, sid, "message.updated", Json{{"message_id", mid}, {"message", msg->to_json()}});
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
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    {
        auto store = app.sessions().lock();
        log_failure(store->delete_session(sid), "could not delete the session");
        state.chat_queue->erase_session(sid);
    }
    // The cancel flag of a turn still running stays where abort reaches it;
    // the turn removes it when it ends.
    events::unsubscribe(app.events, sid);
    events::emit_global(app.events, "session.removed", Json{{"id", sid}});
    return json_response(200, ok_body());
}

// ---- queued messages ----

Response cancel_queued_message(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    const std::string mid = req.param("message_id");
    app::AppState& app = *state.app;
    bool cancelled = false;
    {
        auto store = app.sessions().lock();
        auto r = store->cancel_queued_message(sid, mid);
        if (!r)
            log::linef("sessions", "could not cancel message {}: {}", mid, r.error().to_string());
        cancelled = r.value_or(true);
        state.chat_queue->erase(sid, mid);
    }
    if (cancelled)
        events::emit(app.events, sid, "message.removed", Json{{"message_id", mid}});
    Json out = ok_body();
    out["cancelled"] = cancelled;
    return json_response(200, out);
}

Response send_now_message(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    const std::string mid = req.param("message_id");
    app::AppState& app = *state.app;
    bool promoted = app.sessions().lock()->promote_queued(sid, mid);
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    if (promoted)
        emit_message_updated(app, sid, mid);
    Json out = ok_body();
    out["promoted"] = promoted;
    return json_response(200, out);
}

Response force_push_message(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    const std::string mid = req.param("message_id");
    app::AppState& app = *state.app;
    auto others = app.sessions().lock()->force_push_queued(sid, mid);
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    for (const auto& id : others) {
        {
            auto store = app.sessions().lock();
            auto r = store->cancel_queued_message(sid, id);
            if (!r)
                log::linef("sessions", "could not drop message {}: {}", id, r.error().to_string());
            state.chat_queue->erase(sid, id);
        }
        events::emit(app.events, sid, "message.removed", Json{{"message_id", id}});
    }
    emit_message_updated(app, sid, mid);
    Json out = ok_body();
    out["dropped"] = others.size();
    return json_response(200, out);
}

// ---- abort and todos ----

Response abort_session(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    // Running subagents are stopped by the subagent registry's owner; this
    // build has none registered with the chat side.
    std::size_t cancelled_subagents = 0;
    bool pipeline = app.pipeline_sessions->with([&](auto& m) { return m.contains(sid); });
    if (pipeline) {
        log_failure(app.sessions().lock()->update_session(sid, {{"state", "idle"}}), "could not mark the session idle");
        events::emit(app.events, sid, "session.idle", Json{{"id", sid}});
    }
    Json out = ok_body();
    out["cancelled_subagents"] = cancelled_subagents;
    return json_response(200, out);
}

Response clear_session_todos(const ApiState& state, Request& req)
{
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    {
        auto r = app.sessions().lock()->update_todos(sid, {});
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
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    Json removed = Json::array();
    std::optional<models::Session> after;
    std::string failure;
    {
        auto store = app.sessions().lock();
        if (!store->get_session(sid))
            return error_response(404, "Session not found");
        // The running turn is told to stop; its flag stays registered so a
        // later abort still reaches whatever turn runs.
        state.cancel_flags->cancel(sid);
        auto cut = store->truncate_messages(sid, body->message_id);
        if (cut) {
            for (const auto& m : *cut)
                removed.push_back(m.to_json());
        } else {
            failure = cut.error().to_string();
        }
        auto left = store->get_messages(sid).size();
        log_failure(store->update_session(sid, {{"state", "idle"}, {"message_count", left}}),
                    "could not update the session");
        after = store->get_session(sid);
    }
    if (!failure.empty())
        log::linef("sessions", "rollback of {} could not be written: {}", sid, failure);
    state.questions->reject_all_for_session(sid, app);
    events::emit(app.events, sid, "session.rolledback", Json{{"id", sid}, {"message_id", body->message_id}});
    if (after)
        events::emit(app.events, sid, "session.updated", after->to_json());
    Json out = ok_body();
    out["removed"] = std::move(removed);
    return json_response(200, out);
}

// ---- questions ----

Response reply_question(const ApiState& state, Request& req)
{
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
    bool done = state.questions->reject(*state.app, req.param("sid"), req.param("request_id"));
    if (!done)
        return error_response(404, "Question not found");
    return json_response(200, ok_body());
}

}  // namespace sessions
}  // namespace pelunox::api
