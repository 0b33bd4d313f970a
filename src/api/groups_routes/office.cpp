#include "api/groups_routes/office.hpp"

#include <fmt/format.h>

#include "api/extract.hpp"
#include "api/groups_routes/answers.hpp"
#include "app/app_state.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/office/today.hpp"
#include "groups/office/views.hpp"
#include "groups/run/post.hpp"
#include "stores/ids.hpp"

namespace pelunox::api::groups_routes {

namespace {

// Whether the path's room exists; the caller holds the store.
bool group_exists(const groups::GroupStore& store, const std::string& gid) { return store.get(gid).has_value(); }

std::optional<std::string> query_value(const Request& req, std::string_view key)
{
    std::optional<std::string> out;
    for (auto& [k, v] : query_pairs(req))
        if (k == key)
            out = v;
    return out;
}

std::vector<std::string> participants_of(const Json& given)
{
    std::vector<std::string> out;
    if (given.is_array()) {
        for (const auto& e : given)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    } else if (given.is_string()) {
        std::string_view rest = given.get_ref<const std::string&>();
        while (true) {
            auto comma = rest.find(',');
            auto piece = unicode_trim(rest.substr(0, comma));
            if (!piece.empty())
                out.emplace_back(piece);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

Json with_ok(std::string_view key, Json value)
{
    Json out = Json::object();
    out["ok"] = true;
    out[std::string(key)] = std::move(value);
    return out;
}

Response ok_only() { return json_response(200, Json{{"ok", true}}); }

Json task_meta(const groups::OfficeTask& t, std::string_view change, const std::string& by)
{
    Json meta = Json::object();
    meta["task_id"] = t.id;
    meta["office"] = "task";
    meta["change"] = change;
    meta["by"] = by;
    return meta;
}

std::string task_created_text(const groups::OfficeTask& t)
{
    std::string text = fmt::format("\U0001F4CB Task added: \"{}\" \u2192 {}", t.title,
                                   t.assignee.empty() ? std::string("unassigned") : t.assignee);
    if (!t.due.empty())
        text += fmt::format(" (due {})", t.due);
    return text;
}

std::string task_updated_text(const groups::OfficeTask& t)
{
    const bool done = t.status == "done";
    std::string outcome = done && !t.result.empty() ? t.result : "status: " + t.status;
    return fmt::format("{} Task \"{}\" \u2014 {}", done ? "\u2705" : "\U0001F4CB", t.title, outcome);
}

// Refusals of the notes store that are the caller's: a note it does not hold.
Response note_failure(const Error& e)
{
    const std::string& m = e.message();
    if (m.starts_with("note '") && m.ends_with("' not found"))
        return failure_reply(400, m);
    return failure_reply(500, m);
}

// The answer to deleting a task card or an event: a room id that is no
// plain name holds no such item; the store's "<what> '..." refusal is 400.
Response deletion_answer(const Result<void>& done, const std::string& gid, std::string_view what,
                         const std::string& id)
{
    if (done)
        return ok_only();
    if (!groups::is_group_id(gid))
        return failure_reply(400, fmt::format("{} '{}' not found", what, id));
    const std::string refusal = fmt::format("{} '", what);
    return store_failure(done.error(), {refusal});
}

}  // namespace

groups::OfficeTask group_task_from_payload(const std::string& group_id, const std::string& id,
                                           const GroupTaskPayload& body, const std::string& author)
{
    const std::string now = stores::now_iso();
    groups::OfficeTask t;
    t.id = id;
    t.group_id = group_id;
    t.title = body.title;
    t.details = body.details;
    t.assignee = body.assignee;
    t.due = body.due;
    t.result = body.result;
    t.requester = body.requester.empty() ? author : body.requester;
    t.status = body.status.empty() ? std::string("open") : body.status;
    t.priority = body.priority.empty() ? std::string("normal") : body.priority;
    t.created_at = now;
    t.updated_at = now;
    t.created_by = author;
    t.updated_by = author;
    return t;
}

Response list_group_tasks(const ApiState& state, Request& req)
{
    auto flag = query_value(req, "include_done");
    const bool include_done = flag && (*flag == "1" || *flag == "true");
    const std::string& gid = req.param("gid");
    Json list = Json::array();
    {
        auto store = state.app->groups().lock();
        if (!group_exists(*store, gid))
            return group_not_found();
        const std::string title = store->group_title(gid);
        for (const auto& t : store->list_tasks(gid))
            if (include_done || t.status == "open")
                list.push_back(groups::office::task_json(t, title));
    }
    return json_response(200, Json{{"tasks", std::move(list)}});
}

Response create_group_task(const ApiState& state, Request& req)
{
    auto body = json_body<GroupTaskPayload>(req);
    if (!body)
        return std::move(body.error());
    const std::string& gid = req.param("gid");
    const std::string author = author_of(body->by);
    auto card = group_task_from_payload(gid, stores::new_id(), *body, author);
    Result<groups::OfficeTask> saved = fail(std::string());
    {
        auto store = state.app->groups().lock();
        if (!group_exists(*store, gid))
            return group_not_found();
        saved = store->save_task(std::move(card));
    }
    if (!saved)
        return store_failure(saved.error(), {"task title is required"});
    (void)groups::run::post_system_note(*state.app, gid, task_created_text(*saved), task_meta(*saved, "created", author));
    return json_response(200, with_ok("task", saved->to_json()));
}

Response update_group_task(const ApiState& state, Request& req)
{
    auto body = json_body<GroupTaskPayload>(req);
    if (!body)
        return std::move(body.error());
    const std::string& gid = req.param("gid");
    const std::string& tid = req.param("tid");
    const std::string author = author_of(body->by);
    Result<groups::OfficeTask> saved = fail(std::string());
    {
        auto store = state.app->groups().lock();
        auto stored = store->get_task(gid, tid);
        if (!stored)
            return failure_reply(400, fmt::format("task '{}' not found", tid));
        auto merge = [](std::string& field, const std::string& given) {
            if (!given.empty())
                field = given;
        };
        merge(stored->title, body->title);
        merge(stored->details, body->details);
        merge(stored->assignee, body->assignee);
        merge(stored->due, body->due);
        merge(stored->priority, body->priority);
        merge(stored->status, body->status);
        merge(stored->result, body->result);
        stored->updated_by = author;
        saved = store->save_task(std::move(*stored));
    }
    if (!saved)
        return store_failure(saved.error(), {"task title is required"});
    (void)groups::run::post_system_note(*state.app, gid, task_updated_text(*saved), task_meta(*saved, "updated", author));
    return json_response(200, with_ok("task", saved->to_json()));
}

Response delete_group_task(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    const std::string& tid = req.param("tid");
    return deletion_answer(state.app->groups().lock()->delete_task(gid, tid), gid, "task", tid);
}

Response list_group_events(const ApiState& state, Request& req)
{
    const auto day = query_value(req, "day");
    const std::string& gid = req.param("gid");
    Json list = Json::array();
    {
        auto store = state.app->groups().lock();
        if (!group_exists(*store, gid))
            return group_not_found();
        const std::string title = store->group_title(gid);
        for (const auto& e : store->list_events(gid, day))
            list.push_back(groups::office::event_json(e, title));
    }
    return json_response(200, Json{{"events", std::move(list)}});
}

Response create_group_event(const ApiState& state, Request& req)
{
    auto body = json_body<GroupEventPayload>(req);
    if (!body)
        return std::move(body.error());
    const std::string& gid = req.param("gid");
    const std::string author = author_of(body->by);
    groups::OfficeEvent event;
    event.id = stores::new_id();
    event.group_id = gid;
    event.title = body->title;
    event.start = body->start;
    event.end = body->end;
    event.participants = participants_of(body->participants);
    event.location = body->location;
    event.notes = body->notes;
    event.created_at = event.updated_at = stores::now_iso();
    event.created_by = author;
    Result<groups::OfficeEvent> saved = fail(std::string());
    {
        auto store = state.app->groups().lock();
        if (!group_exists(*store, gid))
            return group_not_found();
        saved = store->save_event(std::move(event));
    }
    if (!saved)
        return store_failure(saved.error(), {"event title is required", "event start must be"});
    Json meta = Json::object();
    meta["event_id"] = saved->id;
    meta["office"] = "event";
    meta["change"] = "created";
    meta["by"] = author;
    (void)groups::run::post_system_note(
        *state.app, gid, fmt::format("\U0001F4C5 Event booked: \"{}\" \u2192 {}", saved->title, saved->start),
        std::move(meta));
    return json_response(200, with_ok("event", saved->to_json()));
}

Response delete_group_event(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    const std::string& eid = req.param("eid");
    return deletion_answer(state.app->groups().lock()->delete_event(gid, eid), gid, "event", eid);
}

Response list_group_notes(const ApiState& state, Request& req)
{
    const std::string& gid = req.param("gid");
    Json list = Json::array();
    {
        auto store = state.app->groups().lock();
        if (!group_exists(*store, gid))
            return group_not_found();
        for (const auto& n : store->list_notes(gid))
            list.push_back(n.to_json());
    }
    return json_response(200, Json{{"notes", std::move(list)}});
}

namespace {
Response save_note(const ApiState& state, Request& req, const std::string& note_id, std::string_view change)
{
    auto body = json_body<GroupNotePayload>(req);
    if (!body)
        return std::move(body.error());
    const std::string& gid = req.param("gid");
    auto store = state.app->groups().lock();
    if (!group_exists(*store, gid))
        return group_not_found();
    auto saved = store->save_note(gid, note_id, body->title, body->content, author_of(body->by), std::string(change));
    if (!saved)
        return failure_reply(500, saved.error().message());
    return json_response(200, with_ok("note", saved->to_json()));
}
}  // namespace

Response create_group_note(const ApiState& state, Request& req)
{
    return save_note(state, req, stores::new_id(), "created");
}

Response update_group_note(const ApiState& state, Request& req)
{
    return save_note(state, req, req.param("nid"), "updated");
}

Response get_group_note(const ApiState& state, Request& req)
{
    auto note = state.app->groups().lock()->get_note(req.param("gid"), req.param("nid"));
    if (!note)
        return failure_reply(404, "note not found");
    return json_response(200, Json{{"note", note->to_json()}});
}

Response delete_group_note(const ApiState& state, Request& req)
{
    const std::string& nid = req.param("nid");
    auto store = state.app->groups().lock();
    auto done = store->delete_note(req.param("gid"), nid, "admin");
    if (!done)
        return groups::is_group_id(req.param("gid")) ? note_failure(done.error())
                                                     : failure_reply(400, fmt::format("note '{}' not found", nid));
    return ok_only();
}

Response set_group_note_pinned(const ApiState& state, Request& req)
{
    auto body = json_body<SetNotePinnedRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string& nid = req.param("nid");
    auto store = state.app->groups().lock();
    auto changed = store->set_note_pinned(req.param("gid"), nid, body->pinned, "admin");
    if (!changed)
        return groups::is_group_id(req.param("gid")) ? note_failure(changed.error())
                                                     : failure_reply(400, fmt::format("note '{}' not found", nid));
    return json_response(200, with_ok("note", changed->to_json()));
}

Response group_note_history(const ApiState& state, Request& req)
{
    Json list = Json::array();
    for (const auto& r : state.app->groups().lock()->note_history(req.param("gid"), req.param("nid")))
        list.push_back(r.to_json());
    return json_response(200, Json{{"history", std::move(list)}});
}

Response office_today(const ApiState& state, Request&)
{
    Response r;
    r.headers.add("content-type", "application/json");
    auto store = state.app->groups().lock();
    r.body = store->today_cache().answer(*store);
    return r;
}

}  // namespace pelunox::api::groups_routes
