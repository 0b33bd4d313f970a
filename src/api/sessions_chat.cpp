#include "api/sessions_chat.hpp"

#include <unistd.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/run_parts.hpp"
#include "api/extract.hpp"
#include "api/helpers.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "chat/compact.hpp"
#include "chat/queue.hpp"
#include "chat/turn_settings.hpp"
#include "chat/turn_start.hpp"
#include "core/log.hpp"
#include "llm/call_generate.hpp"
#include "stores/ids.hpp"
// Last: it defines RECORD and F.
#include "api/record_define.hpp"
#include "stores/session_store.hpp"

namespace pelunox::api {

RECORD(SendMessageRequest, optional_field(F(session_id)), required(F(content)), defaulted(F(model_id), "gpt-4o"),
       defaulted(F(provider_id)), defaulted(F(provider), "openai"), optional_field(F(api_key)),
       optional_field(F(api_base)), optional_field(F(working_dir)),
       defaulted(F(workspace_id)).with_alias("project_id"), defaulted(F(directory)), defaulted(F(agent), "build"),
       defaulted(F(attachments)), defaulted(F(mode), "build"), defaulted(F(guard), "allow"),
       optional_field(F(surface)), optional_field(F(reasoning_effort)), defaulted(F(enabled_memory), true))

#undef F
#undef RECORD

namespace sessions {

namespace {

Json ids_answer(const std::string& sid, const std::string& mid)
{
    Json out = Json::object();
    out["session_id"] = sid;
    out["message_id"] = mid;
    return out;
}

std::string current_dir()
{
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

void log_failure(const Result<void>& r, std::string_view what)
{
    if (!r)
        log::linef("chat", "{}: {}", what, r.error().to_string());
}

// The error reply of a turn that cannot start: the assistant message says
// "Error: ..." and the session rests, unless messages wait behind it (they
// are started instead).
void error_reply(const ApiState& state, const std::string& sid, const std::string& assistant_id,
                 const std::string& agent, const std::string& error)
{
    app::AppState& app = *state.app;
    std::string text = "Error: " + error;
    Json part = agent::tag_part(Json{{"type", "text"}, {"text", text}}, agent);
    {
        auto store = app.sessions().lock();
        log_failure(store->update_message(sid, assistant_id,
                                          {{"content", text},
                                           {"parts", Json::array({part})},
                                           {"agent", agent},
                                           {"completed_at", stores::now_iso()}}),
                    "could not store the error reply");
    }
    events::emit_message_part(app.events, sid, assistant_id, part);
    events::emit_message_update(app.events, sid, assistant_id, text);
    auto done = app.sessions().lock()->get_message(sid, assistant_id);
    events::emit(app.events, sid, "message.completed",
                 Json{{"message_id", assistant_id}, {"message", done ? done->to_json() : Json(nullptr)}});
    chat::end_turn(state, sid);
}

}  // namespace

asio::awaitable<Response> send_message(ApiState state, Request& request)
{
    auto body = json_body<SendMessageRequest>(request);
    if (!body)
        co_return std::move(body.error());
    SendMessageRequest& req = *body;
    app::AppState& app = *state.app;

    // 1. The session.
    std::optional<std::string_view> wanted;
    if (req.session_id)
        wanted = *req.session_id;
    auto got = app.sessions().lock()->get_or_create_session(wanted, req.workspace_id, req.directory);
    if (!got)
        co_return error_response(500, "could not create the session: " + got.error().to_string());
    models::Session session = std::move(got->session);
    const std::string sid = session.id;
    std::string content = req.content;

    if (got->created)
        events::emit(app.events, sid, "session.created", session.to_json());

    // 4. The user message.
    models::Message user;
    std::string store_error;
    {
        auto store = app.sessions().lock();
        auto added = store->add_message(sid, "user", content, chat::build_attachment_parts(req.attachments));
        if (added) {
            log_failure(store->update_message(sid, added->id, {{"mode", req.mode}}),
                        "could not set the message mode");
            auto again = store->get_message(sid, added->id);
            user = again ? std::move(*again) : std::move(*added);
        } else {
            store_error = added.error().to_string();
        }
    }
    if (!store_error.empty())
        co_return error_response(500, "could not store the message: " + store_error);
    events::emit(app.events, sid, "message.created", user.to_json());

    // 5. A session that a Secretary app pipeline watches takes the text as a
    // note for that pipeline.
    std::optional<std::string> scope;
    app.pipeline_sessions->with([&](auto& m) {
        if (auto it = m.find(sid); it != m.end())
            scope = it->second;
    });
    if (scope) {
        app.push_pipeline_note(*scope, content);
        log_failure(app.sessions().lock()->update_session(sid, {{"state", "working"}}), "could not mark the session");
        events::emit(app.events, sid, "session.working", Json{{"id", sid}});
        co_return json_response(200, ids_answer(sid, user.id));
    }

    // 7. Working directory.
    std::string working_dir;
    if (!session.directory.empty())
        working_dir = session.directory;
    else if (req.working_dir)
        working_dir = *req.working_dir;
    else
        working_dir = current_dir();

    // 9. Turn settings.
    chat::SettingsRequest sreq{.provider_id = req.provider_id,
                         .provider = req.provider,
                         .model_id = req.model_id,
                         .api_key = req.api_key,
                         .api_base = req.api_base,
                         .reasoning_effort = req.reasoning_effort,
                         .surface = req.surface,
                         .agent = req.agent};
    chat::TurnSettings ts = co_await chat::resolve_turn_settings(state, sreq);

    chat::TurnArgs args;
    args.session_id = sid;
    args.goal = content;
    args.model = ts.model;
    args.provider = ts.provider_kind;
    args.provider_id = ts.provider ? ts.provider->id : req.provider_id;
    args.workspace_dir = working_dir;
    args.attachments = req.attachments;
    args.mode = req.mode;
    args.guard_policy = req.guard;
    args.agent = req.agent;
    args.api_key = ts.api_key;
    args.api_base = ts.api_base;
    args.reasoning_effort = ts.reasoning_effort;
    args.thinking = ts.thinking;
    args.thinking_probe = ts.thinking_unknown;
    args.image_input = ts.image;
    args.enabled_memory = req.enabled_memory;
    args.surface = ts.surface;

    // 10-12. Send or queue: the check and the change in one hold of the lock.
    bool queued = false;
    std::optional<models::Message> queued_user;
    std::optional<models::Session> retitled;
    models::Message assistant;
    {
        auto store = app.sessions().lock();
        auto current = store->get_session(sid);
        if (current && current->state == "working") {
            queued = true;
            chat::QueuedTurn qt;
            qt.args = args;
            // The queue record keeps the request's own provider id.
            qt.args.provider_id = req.provider_id;
            qt.args.thinking_probe = false;
            log_failure(store->queue_message(sid, stores::QueuedSend{user.id}), "could not queue the message");
            state.chat_queue->put(sid, user.id, std::move(qt));
            queued_user = store->get_message(sid, user.id);
        } else {
            log_failure(store->update_session(sid, {{"state", "working"}, {"agent", req.agent}}),
                        "could not mark the session working");
            if (is_default_title(session.title)) {
                log_failure(store->update_session(sid, {{"title", truncate_title(content, 80)}}),
                            "could not set the title");
                retitled = store->get_session(sid);
                if (!retitled)
                    retitled = models::Session{};
            }
            auto added = chat::prepare_assistant_message(*store, sid, req.mode, req.agent);
            if (added)
                assistant = std::move(*added);
            else
                log::linef("chat", "could not add the assistant message in {}: {}", sid, added.error().to_string());
        }
    }

    if (queued) {
        if (queued_user)
            events::emit(app.events, sid, "message.updated",
                         Json{{"message_id", user.id}, {"message", queued_user->to_json()}});
        Json out = ids_answer(sid, user.id);
        out["queued"] = true;
        co_return json_response(200, out);
    }

    events::emit(app.events, sid, "session.working", Json{{"id", sid}});
    auto ex = co_await asio::this_coro::executor;
    if (retitled) {
        if (!retitled->id.empty())
            events::emit(app.events, sid, "session.updated", retitled->to_json());
        asio::co_spawn(ex,
                       refine_session_title(state, sid, content, ts.provider_kind, ts.model, ts.api_key, ts.api_base),
                       asio::detached);
    }
    if (assistant.id.empty()) {
        chat::end_turn(state, sid);
        co_return json_response(200, ids_answer(sid, user.id));
    }
    events::emit(app.events, sid, "message.created", assistant.to_json());

    if (ts.model_error) {
        error_reply(state, sid, assistant.id, req.agent, *ts.model_error);
        co_return json_response(200, ids_answer(sid, user.id));
    }

    args.message_id = assistant.id;
    co_await chat::launch_turn(state, std::move(args));
    co_return json_response(200, ids_answer(sid, user.id));
}

asio::awaitable<Response> compact_session(ApiState state, Request& req)
{
    auto body = optional_json_body<CompactRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::optional<std::string> provider_id, model_id;
    if (*body) {
        provider_id = (*body)->provider_id;
        model_id = (*body)->model_id;
    }
    auto result = co_await chat::compact_session_core(provider_id, model_id, state.app, req.param("sid"), false);
    if (!result)
        co_return error_response(result.error().status, result.error().message);
    co_return json_response(200, *result);
}

asio::awaitable<void> refine_session_title(ApiState state, std::string session_id, std::string content,
                                           std::string provider_kind, std::string model,
                                           std::optional<std::string> api_key, std::optional<std::string> api_base)
{
    // The turn's own kind: a stored key only goes to its own provider.
    llm::LlmConfig config;
    config.provider = std::move(provider_kind);
    config.model = std::move(model);
    config.api_key = std::move(api_key);
    config.base_url = std::move(api_base);
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple(
        "user",
        "Return ONLY a short title (max 6 words) for this user request, written in the SAME language as the user "
        "request. No explanation, no quotes.\nUser request: " +
            content));
    auto answer = co_await llm::generate::generate(std::move(config), std::move(messages), {});
    if (!answer)
        co_return;
    std::string text = answer->text;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    auto quote = [](char c) { return c == '"' || c == '\''; };
    std::size_t b = 0, e = text.size();
    while (b < e && ws(text[b]))
        ++b;
    while (e > b && ws(text[e - 1]))
        --e;
    while (b < e && quote(text[b]))
        ++b;
    while (e > b && quote(text[e - 1]))
        --e;
    if (b == e)
        co_return;
    std::string title = truncate_title(text.substr(b, e - b), 80);
    app::AppState& app = *state.app;
    std::optional<models::Session> updated;
    {
        auto store = app.sessions().lock();
        log_failure(store->update_session(session_id, {{"title", title}}), "could not store the title");
        updated = store->get_session(session_id);
    }
    if (updated)
        events::emit(app.events, session_id, "session.updated", updated->to_json());
}

}  // namespace sessions
}  // namespace pelunox::api
