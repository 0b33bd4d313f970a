/*
 * Runs room actions on request and turns their outcome into JSON replies. The trigger and
 * interaction handlers parse the body, await the matching function in groups::run and wrap its
 * result. Compaction takes the room's turn lock, works through the members one after another, then
 * releases the lock and publishes the totals on the room's channel and the global one. The turn
 * view and the auto-output switch do not suspend and work under the group store's lock. That lock
 * is not held across a co_await anywhere here.
 */
#include "api/groups_routes/runs.hpp"

#include <fmt/format.h>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/groups_routes/answers.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "chat/compact.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "groups/run/compaction.hpp"
#include "groups/run/interactions.hpp"
#include "groups/run/triggers.hpp"
#include "stores/ids.hpp"

namespace pelunox::api::groups_routes {

namespace {

// body[key] of an object body, else an empty object.
Json member_or_empty(const Json& body, const char* key)
{
    // A body that is an array, string or number takes the same way out as an object without the
    // key, so callers get {} instead of an error.
    if (body.is_object())
        if (auto it = body.find(key); it != body.end())
            return *it;
    return Json::object();
}

// Builds one member's entry for the "results" list. "summary_chars" appears only on success, and
// is null when the result lacks it; "skipped" and "error" appear only on failure.
Json compaction_entry(const std::string& member, const Result<Json>& done)
{
    Json e = Json::object();
    e["staff"] = member;
    e["ok"] = done.has_value();
    if (done) {
        auto it = done->find("summary_chars");
        e["summary_chars"] = it == done->end() ? Json(nullptr) : *it;
    } else {
        // Tells a member with nothing to do from a real failure by error kind and exact message
        // text. If the wording produced by the compaction changes, this turns false without any
        // compile error.
        e["skipped"] = done.error().kind() == ErrorKind::Invalid && done.error().message() == "Nothing to compact yet";
        e["error"] = done.error().to_string();
    }
    return e;
}

}  // namespace

asio::awaitable<Response> fire_group_trigger(ApiState state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    auto fired = co_await groups::run::fire_trigger(state, req.param("gid"), req.param("tid"),
                                                    member_or_empty(*body, "input"));
    // Whatever the kind of error, the status is 400 and only the message is passed on.
    if (!fired)
        co_return failure_reply(400, fired.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["message"] = fired->to_json();
    co_return json_response(200, out);
}

asio::awaitable<Response> run_group_interaction(ApiState state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        co_return std::move(body.error());
    auto ran = co_await groups::run::run_interaction(state, req.param("gid"), req.param("iid"),
                                                     member_or_empty(*body, "args"), /*after_turn=*/false);
    if (!ran)
        co_return failure_reply(400, ran.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["result"] = std::move(*ran);
    co_return json_response(200, out);
}

Response get_group_turn(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    // Held to the end of the function, so the member list and the holder come from the same state
    // of the store.
    auto store = state.app->groups().lock();
    auto group = store->get(gid);
    if (!group)
        return group_not_found();
    const auto holder = store->turn_holder(gid);
    Json order = Json::array();
    for (const auto& name : group->sorted_members()) {
        Json e = Json::object();
        e["name"] = name;
        e["priority"] = group->member_priority(name);
        // At most the entry whose name equals the holder is true; with no holder each entry is
        // false.
        e["holding"] = holder && *holder == name;
        order.push_back(std::move(e));
    }
    Json out = Json::object();
    out["group_id"] = gid;
    out["locked"] = holder.has_value();
    out["holder"] = holder ? Json(*holder) : Json(nullptr);
    out["order"] = std::move(order);
    return json_response(200, out);
}

// Members are compacted in sequence under one turn lock, so with three members the room can stay
// locked for about three times `time_limit`. A failing member does not end the loop: the reply is
// still 200 with "ok" true, and "compacted" may be 0.
asio::awaitable<Response> compact_group_within(ApiState state, Request& req, std::chrono::milliseconds time_limit)
{
    auto body = optional_json_body<CompactRequest>(req);
    if (!body)
        co_return std::move(body.error());
    // Both stay empty when the request has no body, and are handed to the compaction that way.
    std::optional<std::string> provider_id, model_id;
    if (*body) {
        provider_id = (*body)->provider_id;
        model_id = (*body)->model_id;
    }
    const std::string gid = req.param("gid");
    // The store's lock is a temporary that ends with this statement; the loop below works on the
    // group as read here and suspends without blocking the store.
    auto group = state.app->groups().lock()->get(gid);
    if (!group)
        co_return error_response(404, "group '" + gid + "' not found");
    auto lock = state.app->groups().lock()->turn_lock(gid, state.runs->executor());
    // Tries once instead of waiting, so a request during a running round gets its 409 at once.
    auto held = lock->try_lock();
    if (!held)
        co_return error_response(409, "Group is mid-round \u2014 wait for the turn to finish");
    Json results = Json::array();
    std::size_t compacted = 0;
    for (const std::string& member : group->sorted_members()) {
        // The key joins room and member: room "g1" and member "ana" give "group:g1:ana". A member
        // without such a session becomes a NotFound entry in the results.
        auto sid = groups::run::desk_session_id(*state.app, "group:" + gid + ":" + member);
        Result<Json> done =
            sid ? co_await chat::compact_session_core(provider_id, model_id, state.app, *sid, false, time_limit)
                : Result<Json>(fail(ErrorKind::NotFound, "Session not found"));
        if (done) {
            ++compacted;
            // The count is only for the note's text. An integer of 0 or more is taken as it is; a
            // missing value, a string or -5 leaves 0, while the results entry shows the raw value.
            std::uint64_t count = 0;
            if (auto it = done->find("summary_chars"); it != done->end() && it->is_number_integer() &&
                                                       (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
                count = it->get<std::uint64_t>();
            Json meta = Json::object();
            meta["compaction"] = true;
            meta["staff"] = member;
            meta["auto"] = false;
            (void)groups::run::post_system_note(
                *state.app, gid, fmt::format("\U0001F5DC\uFE0F Context compacted for {} ({} chars summarized)", member, count),
                std::move(meta));
        }
        results.push_back(compaction_entry(member, done));
    }
    // Released before the events go out, so a subscriber that reacts by starting a turn does not
    // meet this handler's lock.
    held->unlock();
    Json payload = Json::object();
    payload["group_id"] = gid;
    payload["compacted"] = compacted;
    payload["auto"] = false;
    events::emit(state.app->events, "group:" + gid, "group.compacted", payload);
    events::emit_global(state.app->events, "group.compacted", payload);
    Json out = Json::object();
    out["ok"] = true;
    out["compacted"] = compacted;
    out["results"] = std::move(results);
    co_return json_response(200, out);
}

asio::awaitable<Response> compact_group(ApiState state, Request& req)
{
    co_return co_await compact_group_within(std::move(state), req, chat::kCompactTimeLimit);
}

Response set_group_auto_output(const ApiState& state, Request& req)
{
    auto body = json_body<SetGroupAutoOutputRequest>(req);
    if (!body)
        return std::move(body.error());
    // Declared outside the block because the event and the reply need the saved group after the
    // store's lock is gone. Reading, changing and saving share one lock, so no other writer
    // holding it can slip in between.
    groups::Group group;
    {
        auto store = state.app->groups().lock();
        auto found = store->get(req.param("gid"));
        if (!found)
            return group_not_found();
        group = std::move(*found);
        group.auto_output = body->auto_output;
        group.updated_at = stores::now_iso();
        if (auto saved = store->save(group); !saved)
            return store_failure(saved.error(), {"cannot serialize group", "invalid group id"});
    }
    events::emit_global(state.app->events, "group.updated", Json{{"group", group.to_json()}});
    Json out = Json::object();
    out["ok"] = true;
    out["group"] = group.to_json();
    return json_response(200, out);
}

}  // namespace pelunox::api::groups_routes
