/*
 * Answers one posted message at a time per room, with the staff members replying one after
 * another. queue_member_turns puts the message's id and log position in the room's queue and, when
 * told to, spawns room_turns, which empties that queue through group_turn. Replies go out through
 * post_message, which may queue a further room turn behind the running one. Queue, turn lock and
 * turn holder live in the group store, whose own lock is dropped before each co_await.
 */
#include "groups/run/member_turns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "groups/run/compaction.hpp"
#include "groups/run/interactions.hpp"
#include "groups/run/post.hpp"
#include "groups/system_note.hpp"
#include "staff/handle.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::groups::run {

namespace {

constexpr std::string_view kAutoOutput =
    " AUTO-OUTPUT is ON for this room: when a client message arrives, the room's FINAL reply is delivered to the "
    "client automatically at the end of the round \u2014 no human confirmation is needed and no member may send the "
    "answer itself (calling channel(operation='send'/'call') for the final answer would send it twice). Do NOT ask "
    "the boss for approval to send; just write the final, polished, client-ready answer as your reply.";

// Must stay the last part before the message: its closing bracket ends the one turn_text opens.
constexpr std::string_view kGroupTools =
    " This room keeps shared group notes \u2014 use group_notes(operation='list'/'get') to read them and "
    "group_notes(operation='write'/'update'/'delete'/'pin') to maintain them. The notes are the group's shared "
    "memory: store important info (decisions, facts) there so the whole group can use it. The room also keeps a "
    "task board and a calendar: use group_tasks(operation='list'/'create'/'update'/'done') to track work items, and "
    "group_events(operation='list'/'add') to keep the timetable. Use office(operation='today') for a cross-room view "
    "of today's events and tasks, and office(operation='archive') to file documents into the workspace archive.]";

// Takes two payloads because the room's stream gets fields the global channel does not, such as
// in_reply_to and posted.
void emit_both(const GroupHandle& app, const std::string& group_id, std::string_view type, Json group_payload,
               Json global_payload)
{
    events::emit(app.events, group_stream(group_id), type, std::move(group_payload));
    events::emit_global(app.events, type, std::move(global_payload));
}

Json member_event(const std::string& group_id, const std::string& member, std::int32_t priority)
{
    Json j = Json::object();
    j["group_id"] = group_id;
    j["staff"] = member;
    j["priority"] = priority;
    return j;
}

// Works from the room as it was when the turn began: members, priorities, workspace and
// auto_output do not change under it. Staff records and the channel interaction are read afresh
// where they are used.
asio::awaitable<void> group_turn(chat::ChatRuntime api, Group group, GroupMessage trigger)
{
    const GroupHandle& app = *api.group_handle;
    const std::string group_id = group.id;
    // The shared pointer keeps the mutex alive while this coroutine is suspended. The store's lock
    // ends with this statement, so waiting for the turn does not block other users of the store.
    std::shared_ptr<AsyncMutex> lock = app.groups().lock()->turn_lock(group_id, api.runs->executor());
    AsyncMutex::Guard held = co_await lock->lock();

    const std::vector<std::string> members = group.sorted_members();
    // Overwritten by each member that succeeds with text: if the first two of three members answer
    // and the third fails, the second one's reply is kept.
    std::optional<std::string> final_reply;
    for (const std::string& member : members) {
        // Both role and author must match, so a message under another role whose author has a
        // member's name is still answered by that member.
        if (trigger.role == "staff" && trigger.author == member)
            continue;
        // Looked up just before the member's turn, so somebody disabled while earlier members were
        // running is left out.
        std::optional<staff::Staff> record = api.staff_handle->staff().lock()->get(member);
        if (!record || !record->enabled)
            continue;
        app.groups().lock()->set_turn_holder(group_id, member);
        const std::int32_t priority = group.member_priority(member);
        chat::ChatRuntime compact_api = api;
        std::string compact_group = group_id;
        std::string compact_member = member;
        // Compaction gets a copy because the record itself is moved into the staff run below.
        staff::Staff compact_staff = *record;
        co_await compact_member_if_full(std::move(compact_api), std::move(compact_group), std::move(compact_member),
                                        std::move(compact_staff));

        // Copied before in_reply_to is added, which keeps that field out of the global event.
        Json started = member_event(group_id, member, priority);
        Json started_global = started;
        started["in_reply_to"] = trigger.id;
        emit_both(app, group_id, "group.turn.started", std::move(started), std::move(started_global));

        // Built from the triggering message alone; replies of earlier members in this round are
        // not part of the text.
        std::string text = turn_text(group.title, group_id, priority, group.auto_output, trigger.content);
        std::string desk = "group:" + group_id + ":" + member;
        chat::ChatRuntime turn_api = api;
        std::string workspace = group.workspace;
        Result<std::string> reply = co_await staff::run::run_turn_sync(
            std::move(turn_api), std::move(*record), std::move(workspace), std::move(desk), std::move(text),
            std::nullopt);
        app.groups().lock()->clear_turn_holder(group_id);

        bool posted = false;
        // A failed run posts its error text in the member's name, marked run_error, but that text
        // does not become final_reply and so is not sent to the client. A reply of nothing but
        // whitespace is not posted.
        std::string body(unicode_trim(reply ? *reply : reply.error().message()));
        if (!body.empty()) {
            Json meta = Json::object();
            meta["turn"] = true;
            meta["in_reply_to"] = trigger.id;
            meta["priority"] = priority;
            if (!reply)
                meta["run_error"] = true;
            // A lost reply ends nothing.
            (void)run::post_message(api, group_id, "staff", member, body, std::move(meta));
            posted = true;
            if (reply)
                final_reply = body;
        }
        Json completed = member_event(group_id, member, priority);
        completed["posted"] = posted;
        Json completed_global = Json::object();
        completed_global["group_id"] = group_id;
        completed_global["staff"] = member;
        emit_both(app, group_id, "group.turn.completed", std::move(completed), std::move(completed_global));
    }

    if (group.auto_output && trigger.role == "channel" && final_reply) {
        // The room is read again because the members' runs may have taken long, so an interaction
        // disabled meanwhile is not used. `channel` points into `current`, which therefore has to
        // outlive it.
        std::optional<Group> current = app.groups().lock()->get(group_id);
        const GroupInteraction* channel = nullptr;
        if (current)
            for (const auto& i : current->interactions)
                if (i.enabled && i.kind == "channel") {
                    channel = &i;
                    break;
                }
        if (channel) {
            // The peer of the message answered, so the final reply goes back
            // to it even when newer channel messages arrived meanwhile.
            Json extra = inbound_context_of(trigger).value_or(Json::object());
            extra["answer"] = *final_reply;
            chat::ChatRuntime run_api = api;
            std::string run_group = group_id;
            std::string interaction_id = channel->id;
            Result<Json> outcome = co_await run_interaction(std::move(run_api), std::move(run_group),
                                                            std::move(interaction_id), std::move(extra), true);
            (void)outcome;  // the outcome note in the room tells what happened
        }
    }
    // Released by hand, since the guard would otherwise keep the room locked until the coroutine
    // ends, past the start of the compaction pass.
    held.unlock();
    maybe_compact_member_sessions(api, group_id, members);
}

// The room's runner: the waiting turns one after another, each with the room
// and its message as they are when its turn comes. A turn whose room or
// message is gone (deleted, or the log cleared) is passed over.
asio::awaitable<void> room_turns(chat::ChatRuntime api, std::string group_id)
{
    const GroupHandle& app = *api.group_handle;
    while (std::optional<GroupStore::QueuedTurn> next = app.groups().lock()->next_turn(group_id)) {
        std::optional<Group> group;
        std::optional<GroupMessage> trigger;
        {
            // One lock covers both reads, so room and message come from the same state of the
            // store. The block ends it before the turn is awaited; held longer, it would shut out
            // the store calls the turn itself makes.
            auto store = app.groups().lock();
            group = store->get(group_id);
            if (group)
                trigger = store->read_message(group_id, next->message_id, next->at);
        }
        if (!group || !trigger)
            continue;
        // One failed turn must not stop the room: the runner goes on with
        // the next, or the room would never answer again.
        try {
            co_await group_turn(api, std::move(*group), std::move(*trigger));
        } catch (const std::exception& e) {
            // Names the turn by `next`, as room and message were moved into group_turn.
            log::linef("groups", "room '{}': the turn answering {} failed: {}", group_id, next->message_id, e.what());
        }
    }
}

}  // namespace

// The instructions stand in square brackets and the message follows on a new line. The content is
// a format argument, not part of the format string, so braces in it come out as written.
std::string turn_text(const std::string& group_title, const std::string& group_id, std::int32_t priority,
                      bool auto_output, const std::string& content)
{
    return fmt::format("[You are a member of the group \"{}\" (group id: {}). Your turn priority is {} (lower runs "
                       "earlier; logger is 100 last). Wait for your turn \u2014 the group lock ensures turn-based "
                       "chat.{}{}\n{}",
                       group_title, group_id, priority, auto_output ? kAutoOutput : std::string_view(), kGroupTools,
                       content);
}

void queue_member_turns(const chat::ChatRuntime& api, const std::string& group_id, const std::string& message_id,
                        std::uint64_t at)
{
    // A true answer makes this caller responsible for starting the runner; ignoring it would leave
    // the queue unserved or put two runners on one room. Member replies arrive here while
    // group_turn holds the turn lock, which is why the turn is queued and not run in place. The
    // coroutine takes its arguments by value, as it outlives this call.
    if (api.group_handle->groups().lock()->queue_turn(group_id, {message_id, at}))
        asio::co_spawn(api.runs->executor(), room_turns(api, group_id), asio::detached);
}

}  // namespace pelunox::groups::run
