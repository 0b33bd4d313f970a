/*
 * Keeps the settings of messages waiting behind a session's turn and starts those messages one at
 * a time. When a turn ends, the session store is asked whether anything waits: if so, a detached
 * drain pauses, pops one message, joins it with its settings and launches it, and otherwise the
 * session becomes idle. A drain launches at most one turn, so the rest of the queue moves on when
 * that turn ends in its own right. Decisions are made under the store lock, and events go out
 * after it is released. The attachment helpers turn JSON attachments into message parts and into
 * text for the model.
 */
#include "chat/queue.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat/model_probes.hpp"
#include "chat/turn_start.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

// ---- ChatQueue ----

void ChatQueue::put(const std::string& session_id, const std::string& message_id, QueuedTurn turn)
{
    // This mutex covers the map alone; keeping it in step with the store's queue is up to callers,
    // who hold the store lock. Putting the same message id again replaces its settings.
    std::lock_guard lock(mu_);
    turns_[session_id].insert_or_assign(message_id, std::move(turn));
}

std::optional<QueuedTurn> ChatQueue::take(const std::string& session_id, const std::string& message_id)
{
    std::lock_guard lock(mu_);
    auto s = turns_.find(session_id);
    if (s == turns_.end())
        return std::nullopt;
    auto m = s->second.find(message_id);
    if (m == s->second.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the map's element.
    QueuedTurn out = std::move(m->second);
    s->second.erase(m);
    // The session's inner map goes with its last message, so sessions with nothing waiting leave
    // no entry behind.
    if (s->second.empty())
        turns_.erase(s);
    return out;
}

void ChatQueue::erase(const std::string& session_id, const std::string& message_id)
{
    (void)take(session_id, message_id);
}

void ChatQueue::erase_session(const std::string& session_id)
{
    std::lock_guard lock(mu_);
    turns_.erase(session_id);
}

std::size_t ChatQueue::size(const std::string& session_id) const
{
    std::lock_guard lock(mu_);
    auto s = turns_.find(session_id);
    return s == turns_.end() ? 0 : s->second.size();
}

// ---- attachments ----

namespace {

std::string text_or(const Json& obj, const char* key, std::string_view fallback)
{
    const std::string* v = string_member(obj, key);
    // The fallback serves a missing or non-text member only; a present empty text is returned as
    // it is, so {"name": ""} stays unnamed.
    return v ? *v : std::string(fallback);
}

}  // namespace

std::vector<Json> build_attachment_parts(const std::vector<Json>& attachments)
{
    std::vector<Json> parts;
    parts.reserve(attachments.size());
    for (const Json& a : attachments) {
        std::string mime = text_or(a, "mime", "");
        std::string kind;
        // A "kind" text outranks the mime type: "file" with "image/png" becomes a file part. Any
        // kind other than "image" also takes the file branch below.
        if (const std::string* k = string_member(a, "kind"))
            kind = *k;
        else
            kind = mime.starts_with("image/") ? "image" : "file";
        Json part = Json::object();
        if (kind == "image") {
            std::string data_url;
            // A present "dataUrl" decides, even when it is not a text.
            if (a.is_object() && a.contains("dataUrl"))
                data_url = text_or(a, "dataUrl", "");
            else
                data_url = text_or(a, "data_url", "");
            part["type"] = models::to_string(models::PartKind::Image);
            part["name"] = text_or(a, "name", "image");
            part["mime"] = mime;
            part["dataUrl"] = std::move(data_url);
        } else {
            part["type"] = models::to_string(models::PartKind::File);
            part["name"] = text_or(a, "name", "file");
            part["mime"] = mime;
            part["content"] = text_or(a, "content", "");
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string file_context(const std::vector<Json>& attachments)
{
    std::string out;
    for (const Json& a : attachments) {
        // Selection goes by the text alone, not by kind, so an image attachment that carries
        // "content" is included as well.
        const std::string* content = string_member(a, "content");
        if (!content || content->empty())
            continue;
        // Written before each block but the first, so the result neither starts nor ends with an
        // added blank line.
        if (!out.empty())
            out += "\n\n";
        out += "=== ATTACHED FILE: ";
        out += text_or(a, "name", "attached_file");
        out += " ===\n";
        out += *content;
    }
    return out;
}

// ---- the drain ----

namespace {

void emit_idle(const services::TurnServices& app, const std::string& sid)
{
    events::emit(app.events, sid, "session.idle", Json{{"id", sid}});
}

// What one hold of the store lock decided for a session whose turn ended.
struct NextStep {
    // Exactly one outcome is set: either `idle` is true and `started` is empty, or `started` holds
    // a turn. drain() dereferences `started` relying on this.
    bool idle = false;
    std::optional<StartedTurn> started;
};

// Takes the oldest waiting message and prepares its turn, or marks the
// session idle; one hold of the session store's lock.
NextStep pop_and_prepare(const ChatRuntime& state, const std::string& sid)
{
    const services::TurnServices& app = *state.services;
    auto store = app.sessions().lock();
    auto popped = store->pop_queued(sid);
    if (!popped) {
        // The session may have been deleted during the delay; then there is no state to write, but
        // the step still counts as idle.
        if (store->get_session(sid)) {
            if (auto r = store->set_state(sid, models::SessionState::Idle); !r)
                log::linef("chat", "could not mark session {} idle: {}", sid, r.error().to_string());
        }
        return NextStep{.idle = true};
    }
    // Taken while the store lock is held, in the lock order store first and chat queue second; the
    // reverse order elsewhere could deadlock.
    auto queued = state.chat_queue->take(sid, popped->message_id);
    TurnArgs args;
    if (queued) {
        args = std::move(queued->args);
    } else if (auto msg = store->get_message(sid, popped->message_id)) {
        // Queued by a caller that left no settings: the chat defaults.
        args.goal = msg->content;
        args.model = "gpt-4o";
        args.provider = "openai";
    }
    // Set after the branches so that it holds for queued settings and for the defaults alike.
    args.session_id = sid;
    // Comes before the message is read back, so that the copy sent to clients no longer shows it
    // as waiting. A failed write is logged and the turn still starts.
    if (auto r = store->update_message(sid, popped->message_id, {{"queued", false}}); !r)
        log::linef("chat", "could not unqueue message {}: {}", popped->message_id, r.error().to_string());
    StartedTurn started;
    started.user_message = store->get_message(sid, popped->message_id);
    started.user_message_id = popped->message_id;
    // Added under the same hold as the pop, so no other user of the store can get between the two
    // steps.
    auto assistant = prepare_assistant_message(*store, sid, args.mode, std::nullopt);
    if (!assistant) {
        log::linef("chat", "could not add the assistant message in {}: {}", sid, assistant.error().to_string());
        // No turn will run to end this session, so it is marked idle here instead of staying busy.
        if (auto r = store->set_state(sid, models::SessionState::Idle); !r)
            log::linef("chat", "could not mark session {} idle: {}", sid, r.error().to_string());
        return NextStep{.idle = true};
    }
    // The id has to be copied before the next line moves the message away.
    args.message_id = assistant->id;
    started.assistant = std::move(*assistant);
    started.args = std::move(args);
    return NextStep{.started = std::move(started)};
}

asio::awaitable<void> drain(ChatRuntime state, std::string sid, bool wait)
{
    if (wait) {
        asio::steady_timer t(co_await asio::this_coro::executor, kDrainDelay);
        // With as_tuple a timer error comes back as a value instead of an exception, so the drain
        // carries on even if the wait is cut short.
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // All store work happens inside this ordinary call, so its lock is released before the
    // coroutine suspends again in launch_turn.
    NextStep next = pop_and_prepare(state, sid);
    const services::TurnServices& app = *state.services;
    if (next.idle) {
        emit_idle(app, sid);
        co_return;
    }
    StartedTurn& st = *next.started;
    // The user message's change is announced before the new assistant message. It is skipped when
    // the message could not be read back.
    if (st.user_message)
        events::emit(app.events, sid, "message.updated",
                     Json{{"message_id", st.user_message_id}, {"message", st.user_message->to_json()}});
    events::emit(app.events, sid, "message.created", st.assistant.to_json());
    // The image flag is taken now, not when the message was queued.
    st.args.image_input = model_supports_image(app.providers(), st.args.provider_id, st.args.model);
    st.args.thinking_probe = false;
    co_await launch_turn(state, std::move(st.args));
}

}  // namespace

void spawn_next_queued(const ChatRuntime& state, std::string session_id)
{
    asio::co_spawn(state.runs->executor(), drain(state, std::move(session_id), true), asio::detached);
}

void end_turn(const ChatRuntime& state, const std::string& session_id)
{
    const services::TurnServices& app = *state.services;
    bool waiting = false;
    {
        // The idle mark goes to the disk beside the other sessions' writes.
        stores::SessionStore::WritesBeside beside;
        // Declared after `beside`, so it is destroyed first: the lock is released while `beside`
        // is still in place.
        auto store = app.sessions().lock();
        waiting = store->has_queued(session_id);
        // While messages wait the state is left untouched, so the session does not appear idle
        // during the drain's delay. A session already deleted is not written to.
        if (!waiting && store->get_session(session_id))
            if (auto r = store->set_state(session_id, models::SessionState::Idle); !r)
                log::linef("chat", "could not mark session {} idle: {}", session_id, r.error().to_string());
    }
    // Acts on the decision taken under the lock. A message queued after the release finds the
    // session already marked idle, or a drain about to run.
    if (waiting)
        spawn_next_queued(state, session_id);
    else
        emit_idle(app, session_id);
}

}  // namespace pelunox::chat
