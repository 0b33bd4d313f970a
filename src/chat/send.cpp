#include "chat/send.hpp"

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/run_parts.hpp"
#include "app/app_state.hpp"
#include "chat/hooks.hpp"
#include "chat/memory_extraction.hpp"
#include "chat/queue.hpp"
#include "chat/title.hpp"
#include "chat/turn_settings.hpp"
#include "chat/turn_start.hpp"
#include "chat/wisdom_reviews.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "memory_extract/triggers.hpp"
#include "models/part_kind.hpp"
#include "on_duty/on_duty.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "wisdom/scribe/ingest.hpp"

namespace pelunox::chat {

namespace {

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

// Stores the user message with its mode and attachments, in one write.
Result<models::Message> store_user_message(stores::SessionStore& store, const std::string& sid,
                                           const SendRequest& req)
{
    return store.add_message(sid, "user", req.content, build_attachment_parts(req.attachments), {{"mode", req.mode}});
}

// Whether the session and the request leave the turn without a folder of its own.
bool without_workspace(const models::Session& session, const SendRequest& req)
{
    return session.directory.empty() && !req.working_dir;
}

// The session's own folder, else the request's, else the manager's.
std::string working_dir_of(const models::Session& session, const SendRequest& req)
{
    if (!session.directory.empty())
        return session.directory;
    if (req.working_dir)
        return *req.working_dir;
    return current_dir();
}

// The Secretary's thinking mode for a Secretary turn, read when the turn's
// settings are resolved.
ThinkingModeSource secretary_thinking_mode(const SendHooks& hooks)
{
    return [mode = hooks.secretary_thinking_mode]() -> std::optional<std::string> {
        return mode ? mode() : std::nullopt;
    };
}

TurnArgs turn_args(const std::string& sid, const SendRequest& req, const TurnSettings& ts, std::string working_dir)
{
    TurnArgs args;
    args.session_id = sid;
    args.goal = req.content;
    args.user_request = true;
    args.model = ts.model;
    args.provider = ts.provider_kind;
    args.provider_id = ts.provider ? ts.provider->id : req.provider_id;
    args.workspace_dir = std::move(working_dir);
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
    return args;
}

// The error reply of a turn that cannot start: the assistant message says
// "Error: ..." and the session rests, unless messages wait behind it (they
// are started instead).
void error_reply(const ChatRuntime& state, const std::string& sid, const std::string& assistant_id,
                 const std::string& agent, const std::string& error)
{
    app::AppState& app = *state.app;
    std::string text = "Error: " + error;
    Json part = agent::tag_part(Json{{"type", models::to_string(models::PartKind::Text)}, {"text", text}}, agent);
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
    end_turn(state, sid);
}

// What the one hold of the session store's lock decided.
struct Decision {
    bool queued = false;
    // The queued user message as stored now.
    std::optional<models::Message> queued_user;
    // Set when the message gave the session its first title (an empty
    // session when it could not be read back).
    std::optional<models::Session> retitled;
    // Empty id: the assistant message could not be added.
    models::Message assistant;
};

// Send or queue: the check and the change in one hold of the lock.
Decision start_or_queue(const ChatRuntime& state, const models::Session& session, const models::Message& user,
                        const SendRequest& req, const TurnArgs& args)
{
    const std::string& sid = session.id;
    Decision d;
    auto store = state.app->sessions().lock();
    auto current = store->get_session(sid);
    if (current && current->state == models::SessionState::Working) {
        d.queued = true;
        QueuedTurn qt;
        qt.args = args;
        // The queue record keeps the request's own provider id.
        qt.args.provider_id = req.provider_id;
        qt.args.thinking_probe = false;
        log_failure(store->queue_message(sid, stores::QueuedSend{user.id}), "could not queue the message");
        state.chat_queue->put(sid, user.id, std::move(qt));
        d.queued_user = store->get_message(sid, user.id);
        return d;
    }
    // The state, the agent, a first title and the empty assistant message
    // reach the file in one write; a hold another caller has already taken
    // stays its own.
    const bool held_here = !store->is_held(sid) && store->hold(sid) && store->is_held(sid);
    stores::SessionPatch working = {{"state", models::to_string(models::SessionState::Working)}, {"agent", req.agent}};
    const bool retitle = is_default_title(session.title);
    if (retitle)
        working.emplace_back("title", truncate_title(req.content, kTitleLimit));
    log_failure(store->update_session(sid, working), "could not mark the session working");
    if (retitle) {
        d.retitled = store->get_session(sid);
        if (!d.retitled)
            d.retitled = models::Session{};
    }
    auto added = prepare_assistant_message(*store, sid, req.mode, req.agent);
    if (added)
        d.assistant = std::move(*added);
    else
        log::linef("chat", "could not add the assistant message in {}: {}", sid, added.error().to_string());
    // A failed write leaves the change in memory; the turn's next write
    // carries it.
    if (held_here) {
        // This hold of the store ends with the write: other turns' writes
        // go to the disk beside it.
        stores::SessionStore::WritesBeside beside;
        log_failure(store->release(sid), "could not write the session");
    }
    return d;
}

}  // namespace

void start_side_requests(const ChatRuntime& state, const TurnArgs& args, const Executor& on)
{
    if (args.review)
        wisdom::scribe::start_ingest(wisdom_reviews(state, on), *args.review);
    if (args.refine_title)
        asio::co_spawn(on,
                       refine_session_title(state, args.session_id, args.goal, args.provider, args.model, args.api_key,
                                            args.api_base),
                       asio::detached);
}

asio::awaitable<Result<SendOutcome>> send(ChatRuntime state, SendRequest req)
{
    app::AppState& app = *state.app;

    std::optional<std::string_view> wanted;
    if (req.session_id)
        wanted = *req.session_id;
    auto got = [&] {
        // A new session's first write goes to the disk beside the others'.
        stores::SessionStore::WritesBeside beside;
        return app.sessions().lock()->get_or_create_session(wanted, req.workspace_id, req.directory);
    }();
    if (!got)
        co_return fail("could not create the session: " + got.error().to_string());
    models::Session session = std::move(got->session);
    const std::string sid = session.id;
    // An inbound message handed to the Secretary gets its rooms on duty
    // rebuilt from the current rooms before it is stored.
    if (session.agent == "secretary" || req.agent == "secretary")
        req.content = on_duty::refresh_groups_on_duty(app.groups(), req.content);
    if (got->created)
        events::emit(app.events, sid, "session.created", session.to_json());

    auto stored = [&] {
        stores::SessionStore::WritesBeside beside;
        return store_user_message(*app.sessions().lock(), sid, req);
    }();
    if (!stored)
        co_return fail("could not store the message: " + stored.error().to_string());
    const models::Message user = std::move(*stored);
    events::emit(app.events, sid, "message.created", user.to_json());
    const SendOutcome sent{sid, user.id, false};

    const auto hooks = send_hooks(app);
    if (hooks->take_message && hooks->take_message(sid, req.content)) {
        log_failure(app.sessions().lock()->set_state(sid, models::SessionState::Working), "could not mark the session");
        events::emit(app.events, sid, "session.working", Json{{"id", sid}});
        co_return sent;
    }

    // Read before the empty assistant message is added, so that for the
    // scribe the new message is the session's newest; its review request is
    // started after the turn's, as the title's is.
    auto extraction_ex = co_await asio::this_coro::executor;
    auto review = wisdom::scribe::prepare_ingest(wisdom_reviews(state, extraction_ex), sid, user.id, req.content);
    memory_extract::Folder extraction_folder;
    if (std::string folder = working_dir_of(session, req); !folder.empty() && !without_workspace(session, req))
        extraction_folder = folder;
    memory_extract::maybe_extract_idle(memory_extraction(state, extraction_ex), sid, extraction_folder);

    SettingsRequest sreq{.provider_id = req.provider_id,
                         .provider = req.provider,
                         .model_id = req.model_id,
                         .api_key = req.api_key,
                         .api_base = req.api_base,
                         .reasoning_effort = req.reasoning_effort,
                         .surface = req.surface,
                         .agent = req.agent};
    TurnSettings ts = co_await resolve_turn_settings(state, sreq, default_model_lister(), secretary_thinking_mode(*hooks));
    TurnArgs args = turn_args(sid, req, ts, working_dir_of(session, req));
    args.without_workspace = without_workspace(session, req);
    // A message queued behind the running turn has its review wait for the
    // turn that answers it.
    args.review = review;

    Decision d = start_or_queue(state, session, user, req, args);
    if (d.queued) {
        if (d.queued_user)
            events::emit(app.events, sid, "message.updated",
                         Json{{"message_id", user.id}, {"message", d.queued_user->to_json()}});
        co_return SendOutcome{sid, user.id, true};
    }

    events::emit(app.events, sid, "session.working", Json{{"id", sid}});
    if (d.retitled && !d.retitled->id.empty())
        events::emit(app.events, sid, "session.updated", d.retitled->to_json());
    // The title is refined and the review made beside the turn, started
    // once the turn's first request is out, so that their requests never go
    // out ahead of the answer's.
    auto ex = co_await asio::this_coro::executor;
    args.refine_title = d.retitled.has_value();
    if (d.assistant.id.empty()) {
        end_turn(state, sid);
        start_side_requests(state, args, ex);
        co_return sent;
    }
    events::emit(app.events, sid, "message.created", d.assistant.to_json());

    if (ts.model_error) {
        error_reply(state, sid, d.assistant.id, req.agent, *ts.model_error);
        start_side_requests(state, args, ex);
        co_return sent;
    }
    args.message_id = d.assistant.id;
    co_await launch_turn(state, std::move(args));
    co_return sent;
}

}  // namespace pelunox::chat
