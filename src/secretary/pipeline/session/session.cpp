#include "secretary/pipeline/session/session.hpp"

#include "agent/run_parts.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "models/company_ids.hpp"
#include "models/session.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::secretary::pipeline::session {

namespace detail {

void note_failure(const Result<void>& outcome, std::string_view what)
{
    if (!outcome)
        log::linef("secretary", "{}: {}", what, outcome.error().to_string());
}

void store_final(const SecretaryRuntime& state, std::string_view session_id, std::string_view message_id,
                 std::string_view text, const std::vector<Json>& parts)
{
    note_failure(state.secretary->sessions().lock()->update_message(session_id, message_id,
                                                                    {{"content", std::string(text)},
                                                                     {"parts", Json(parts)},
                                                                     {"agent", std::string(kAgent)},
                                                                     {"completed_at", stores::now_iso()}}),
                 "could not store the finished pipeline message");
}

void announce_final(const SecretaryRuntime& state, std::string_view session_id, std::string_view message_id,
                    std::string_view text, Json final_part)
{
    events::EventBus& bus = state.secretary->events;
    events::emit_message_part(bus, session_id, message_id, std::move(final_part));
    events::emit_message_update(bus, session_id, message_id, text);
    std::optional<models::Message> stored = state.secretary->sessions().lock()->get_message(session_id, message_id);
    events::emit(bus, session_id, "message.completed",
                 Json{{"message_id", message_id}, {"message", stored ? stored->to_json() : Json(nullptr)}});
}

}  // namespace detail

Json text_part(std::string id, std::string_view text)
{
    return agent::tag_part(Json{{"type", "text"}, {"id", std::move(id)}, {"text", text}}, kAgent);
}

std::optional<PipelineSession> create_pipeline_session(const SecretaryRuntime& state,
                                                       std::optional<std::string_view> company_given,
                                                       std::string_view app_id, std::string_view lang)
{
    const SecretaryHandle& app = *state.secretary;
    const std::string company = models::normalize_company_id(company_given.value_or(""));
    const std::optional<WebApp> web_app = secretary::manager_of(app)->webapp_for(company, app_id);
    if (!web_app)
        return std::nullopt;

    // The company's own built-in workspace: handing another company's folder
    // to the default one would move the default workspace there.
    const auto folder = workspace::secretary_workspace_dir_for(app, company);
    Result<stores::Workspace> ws = app.workspaces().lock()->builtin_secretary_workspace_for(folder, company);
    if (!ws) {
        log::linef("secretary", "could not open the Secretary workspace for the pipeline of {}: {}", app_id,
                   ws.error().to_string());
        return std::nullopt;
    }

    const std::string name = web_app->title.empty() ? web_app->id : web_app->title;
    models::Session created;
    {
        auto store = app.sessions().lock();
        auto made = store->create_session(name + " — skill", ws->id, ws->path);
        if (!made) {
            log::linef("secretary", "could not create the pipeline session of {}: {}", app_id,
                       made.error().to_string());
            return std::nullopt;
        }
        created = std::move(*made);
        detail::note_failure(
            store->update_session(created.id, {{"state", "working"}, {"agent", std::string(kAgent)}}),
            "could not mark the pipeline session working");
    }
    events::emit(app.events, created.id, "session.created", created.to_json());

    const std::string scope = app_scope_key(company, app_id).value_or(std::string(app_id));
    secretary::state_of(app).pipeline_sessions->with([&](auto& sessions) { sessions.insert_or_assign(created.id, scope); });
    events::emit_global(app.events, "secretary.pipeline_started",
                        Json{{"app", app_id}, {"session_id", created.id}, {"workspace_id", ws->id}});

    auto request = app.sessions().lock()->add_message(created.id, "user", request_text(*web_app, lang), {});
    if (request)
        events::emit(app.events, created.id, "message.created", request->to_json());
    else
        log::linef("secretary", "could not add the pipeline request: {}", request.error().to_string());
    events::emit(app.events, created.id, "session.working", Json{{"id", created.id}});
    return PipelineSession{created.id, ws->id};
}

void post_message(const SecretaryRuntime& state, std::string_view session_id, std::string_view text)
{
    const SecretaryHandle& app = *state.secretary;
    auto added = app.sessions().lock()->add_message(session_id, "assistant", text, {});
    if (!added) {
        // Without a stored message there is no id to announce.
        log::linef("secretary", "could not post the pipeline message: {}", added.error().to_string());
        return;
    }
    Json part = text_part("text-" + stores::new_id(), text);
    detail::store_final(state, session_id, added->id, text, {part});
    events::emit(app.events, session_id, "message.created", added->to_json());
    detail::announce_final(state, session_id, added->id, text, std::move(part));
}

void session_idle(const SecretaryRuntime& state, std::string_view session_id)
{
    session_idle(*state.secretary, session_id);
}

void session_idle(const SecretaryHandle& app, std::string_view session_id)
{
    detail::note_failure(app.sessions().lock()->update_session(session_id, {{"state", "idle"}}),
                         "could not mark the session idle");
    events::emit(app.events, session_id, "session.idle", Json{{"id", session_id}});
}

void publish_todos(const SecretaryRuntime& state, std::string_view session_id, const std::vector<Todo>& todos)
{
    auto stored = state.secretary->sessions().lock()->update_todos(session_id, todos);
    if (!stored)
        log::linef("secretary", "could not store the pipeline todos: {}", stored.error().to_string());
    Json list = Json::array();
    for (const Todo& t : todos)
        list.push_back(t.to_json());
    events::emit(state.secretary->events, session_id, "todo.updated", Json{{"todos", std::move(list)}});
}

Todo todo(std::string_view content, std::string_view status, std::string_view priority)
{
    return Todo{std::string(content), std::string(status), std::string(priority)};
}

void cancel_open_todos(std::vector<Todo>& todos)
{
    for (Todo& t : todos)
        if (t.status != "completed")
            t.status = "cancelled";
}

}  // namespace pelunox::secretary::pipeline::session
