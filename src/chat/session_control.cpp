/*
 * Changes a session from outside its running turn, keeping the session store in step with what
 * memory holds beside it: the prepared turns in the chat queue, the cancel flags and the open
 * questions. A turn is not ended here directly: its cancel flag is raised and the turn winds down
 * by itself, so a caller that needs it gone has to wait, as stop_every_turn does. Events go out
 * after the store's lock is released, so they report a change already made.
 */
#include "chat/session_control.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "chat/hooks.hpp"
#include "chat/queue.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "memory_extract/triggers.hpp"
#include "platform/confine.hpp"
#include "questions/question_service.hpp"
#include "stores/session_store.hpp"
#include "stream_capture/stream_capture.hpp"

namespace pelunox::chat {

namespace asio = boost::asio;

namespace {

void log_failure(const Result<void>& r, std::string_view what)
{
    if (!r)
        log::linef("sessions", "{}: {}", what, r.error().to_string());
}

// Reads the message back so that the event carries its stored form, and emits nothing when it is
// gone. It takes the store's lock itself, so callers use it after their own hold has ended.
void emit_message_updated(app::AppState& app, const std::string& sid, const std::string& mid)
{
    auto msg = app.sessions().lock()->get_message(sid, mid);
    if (msg)
        events::emit(app.events, sid, "message.updated", Json{{"message_id", mid}, {"message", msg->to_json()}});
}

}  // namespace

void delete_session(const ChatRuntime& state, const std::string& sid)
{
    app::AppState& app = *state.app;
    // What the model started for the session, daemons included, ends with
    // it, and its temporary folders go.
    platform::confine::remove_session_temp(sid);
    {
        // The stored queue and the prepared turns go in one hold, because sending checks the state
        // and queues under this same lock; no new turn can slip in between the two removals.
        auto store = app.sessions().lock();
        // A failed write is logged and the cleanup below still runs.
        log_failure(store->delete_session(sid), "could not delete the session");
        state.chat_queue->erase_session(sid);
    }
    // What memory kept for the session goes with it. The cancel flag of a
    // turn still running stays where abort reaches it; the turn removes it
    // when it ends.
    app.session_goals->with([&](auto& goals) { goals.erase(sid); });
    app.memory_watermarks->with([&](auto& marks) { marks.erase(sid); });
    memory_extract::forget_counted_turn_messages(sid);
    // So do its lines in the stream capture, which held its text.
    if (app.stream_capture)
        app.stream_capture->forget_session(app.data_dir, sid);
    // Runs as a task of its own: this function returns, and announces the removal, without waiting
    // for it to finish.
    boost::asio::co_spawn(state.runs->executor(), state.runs->forget(sid), boost::asio::detached);
    // The session's own subscribers are dropped first, which is why the removal is announced
    // through the global channel.
    events::unsubscribe(app.events, sid);
    events::emit_global(app.events, "session.removed", Json{{"id", sid}});
}

bool cancel_queued(const ChatRuntime& state, const std::string& sid, const std::string& mid)
{
    app::AppState& app = *state.app;
    bool cancelled = false;
    {
        auto store = app.sessions().lock();
        auto r = store->cancel_queued_message(sid, mid);
        if (!r)
            log::linef("sessions", "could not cancel message {}: {}", mid, r.error().to_string());
        // A failed write counts as cancelled: an error becomes true, so the event still goes out.
        // Only a stored answer of false means the message was no longer waiting.
        cancelled = r.value_or(true);
        // Erased whatever the answer was, in the same hold, so no prepared turn outlives its queue
        // record.
        state.chat_queue->erase(sid, mid);
    }
    if (cancelled)
        events::emit(app.events, sid, "message.removed", Json{{"message_id", mid}});
    return cancelled;
}

bool send_now(const ChatRuntime& state, const std::string& sid, const std::string& mid)
{
    app::AppState& app = *state.app;
    // The new order is stored before the flag is raised, since the ending turn hands over to the
    // waiting messages and must find this one in front.
    bool promoted = app.sessions().lock()->promote_queued(sid, mid);
    // Raised even when nothing was promoted, so the running turn stops in either case.
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    if (promoted)
        emit_message_updated(app, sid, mid);
    return promoted;
}

std::size_t force_push(const ChatRuntime& state, const std::string& sid, const std::string& mid)
{
    app::AppState& app = *state.app;
    // Gives the ids of the other waiting messages. With A, B and C waiting and B pushed, A and C
    // are dropped below, two "message.removed" events go out and the result is 2.
    auto others = app.sessions().lock()->force_push_queued(sid, mid);
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    for (const auto& id : others) {
        {
            // Each message gets a short hold of its own, so the lock is free again while its event
            // is emitted.
            auto store = app.sessions().lock();
            auto r = store->cancel_queued_message(sid, id);
            if (!r)
                log::linef("sessions", "could not drop message {}: {}", id, r.error().to_string());
            state.chat_queue->erase(sid, id);
        }
        events::emit(app.events, sid, "message.removed", Json{{"message_id", id}});
    }
    emit_message_updated(app, sid, mid);
    // Counts every id handed back above, including one whose removal could not be written.
    return others.size();
}

std::size_t abort_turn(const ChatRuntime& state, const std::string& sid,
                       const std::function<std::size_t()>& cancel_subagents)
{
    app::AppState& app = *state.app;
    state.cancel_flags->cancel(sid);
    state.questions->reject_all_for_session(sid, app);
    platform::confine::end_session_processes(sid);
    // An empty function is allowed and counts as 0 subagents.
    std::size_t cancelled_subagents = cancel_subagents ? cancel_subagents() : 0;
    const auto hooks = send_hooks(app);
    bool pipeline = hooks->drives_session && hooks->drives_session(sid);
    if (pipeline) {
        // A message taken by the pipeline marks the session working without launching a turn, so
        // no turn's end would bring it back to idle; it is done here.
        log_failure(app.sessions().lock()->set_state(sid, models::SessionState::Idle), "could not mark the session idle");
        events::emit(app.events, sid, "session.idle", Json{{"id", sid}});
    }
    return cancelled_subagents;
}

// The coroutine keeps only a reference to the state, so the caller must keep that alive until the
// wait is over.
Awaitable<std::size_t> stop_every_turn(const ChatRuntime& state, std::chrono::milliseconds limit)
{
    // The full abort is made once for each turn running now, without a subagent callback; the loop
    // below only raises flags again.
    for (const auto& sid : state.cancel_flags->running())
        abort_turn(state, sid);
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // Measured on the steady clock, so a change of the system time does not move it. With a limit
    // of 100 ms and ticks of 20 ms there are about five waits; a limit of zero returns the count
    // without waiting.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // A turn ends once it has stored its message: its flag goes then.
    while (!state.cancel_flags->running().empty() && std::chrono::steady_clock::now() < give_up) {
        // A turn that began meanwhile is stopped too.
        for (const auto& sid : state.cancel_flags->running())
            state.cancel_flags->cancel(sid);
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
    }
    co_return state.cancel_flags->running().size();
}

std::optional<std::vector<models::Message>> rollback(const ChatRuntime& state, const std::string& sid,
                                                     const std::string& message_id)
{
    app::AppState& app = *state.app;
    std::vector<models::Message> removed;
    std::optional<models::Session> after;
    std::string failure;
    {
        auto store = app.sessions().lock();
        // Leaves before anything is changed, so an empty optional means an unknown session, while
        // an empty list means nothing was cut.
        if (!store->get_session(sid))
            return std::nullopt;
        // The running turn is told to stop; its flag stays registered so a
        // later abort still reaches whatever turn runs.
        state.cancel_flags->cancel(sid);
        // A failed cut does not stop the rollback: the session is still marked idle, the events go
        // out and the returned list stays empty.
        auto cut = store->truncate_messages(sid, message_id);
        if (cut)
            removed = std::move(*cut);
        else
            failure = cut.error().to_string();
        // Counted after the cut. Rolling back ten messages to the seventh removes four and stores
        // a count of 6.
        auto left = store->get_messages(sid).size();
        const stores::SessionPatch idle = {{"state", models::to_string(models::SessionState::Idle)},
                                           {"message_count", left}};
        log_failure(store->update_session(sid, idle), "could not update the session");
        // Read again so that the event shows the new state and count.
        after = store->get_session(sid);
    }
    if (!failure.empty())
        log::linef("sessions", "rollback of {} could not be written: {}", sid, failure);
    state.questions->reject_all_for_session(sid, app);
    events::emit(app.events, sid, "session.rolledback", Json{{"id", sid}, {"message_id", message_id}});
    if (after)
        events::emit(app.events, sid, "session.updated", after->to_json());
    return removed;
}

}  // namespace pelunox::chat
