#include "api/sessions_routes.hpp"

#include <algorithm>
#include <variant>

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "api/user_only.hpp"
#include "app/app_state.hpp"
#include "browser/app_tabs.hpp"
#include "chat/session_control.hpp"
#include "core/heap.hpp"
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

// An answer at least this large gives the heap it used back once sent.
constexpr size_t kLargeAnswer = 4u << 20;

// The most a page holds, whatever the client asks.
constexpr size_t kMaxPage = 5000;

// A request for one page: `limit` and `cursor` from the query. Nothing when
// the query names neither (the whole list is answered, as without paging).
struct PageAsk {
    size_t limit = 100;
    std::optional<std::string> cursor;
};

// A 400 answer, or nothing when the query asks for no page, or the page.
using PageQuery = std::variant<std::monostate, PageAsk, Response>;

PageQuery page_query(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::optional<std::string> limit, cursor;
    for (const auto& [k, v] : query) {
        if (k == "limit")
            limit = v;
        else if (k == "cursor")
            cursor = v;
    }
    if (!limit && !cursor)
        return std::monostate{};
    PageAsk ask;
    if (limit) {
        size_t n = 0;
        bool digits = !limit->empty() && limit->size() <= 9;
        for (char c : *limit) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || n == 0)
            return error_response(400, "limit must be a whole number above 0");
        ask.limit = std::min(n, kMaxPage);
    }
    if (cursor && !cursor->empty())
        ask.cursor = std::move(*cursor);
    return ask;
}

// The cursor of the session list after `s`: the session's place in the
// list's order (newest change first, then by id), which stays meaningful
// when that session changes or goes.
std::string list_cursor(const models::Session& s) { return s.updated_at + " " + s.id; }

// Whether `s` comes after the place the cursor names.
bool after_cursor(const models::Session& s, std::string_view updated_at, std::string_view id)
{
    return s.updated_at != updated_at ? s.updated_at < updated_at : s.id < id;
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
    auto paging = page_query(query_pairs(req));
    if (auto* refused = std::get_if<Response>(&paging))
        return std::move(*refused);
    auto shown = [](const models::Session& s) { return s.kind != "workflow" && s.kind != "memory"; };
    std::vector<models::Session> sessions = state.app->sessions().lock()->list_sessions(filter);
    auto* ask = std::get_if<PageAsk>(&paging);
    if (!ask) {
        Json out = Json::array();
        for (const auto& s : sessions)
            if (shown(s))
                out.push_back(s.to_json());
        return json_response(200, out);
    }
    std::string_view after_time, after_id;
    if (ask->cursor) {
        auto space = ask->cursor->rfind(' ');
        if (space == std::string::npos)
            return error_response(400, "cursor is not one this list gave");
        after_time = std::string_view(*ask->cursor).substr(0, space);
        after_id = std::string_view(*ask->cursor).substr(space + 1);
    }
    Json page = Json::array();
    size_t total = 0;
    const models::Session* last = nullptr;
    bool more = false;
    for (const auto& s : sessions) {
        if (!shown(s))
            continue;
        ++total;
        if (ask->cursor && !after_cursor(s, after_time, after_id))
            continue;
        if (page.size() == ask->limit) {
            more = true;
            continue;
        }
        page.push_back(s.to_json());
        last = &s;
    }
    Json out = Json::object();
    out["sessions"] = std::move(page);
    out["total"] = total;
    out["next_cursor"] = more && last ? Json(list_cursor(*last)) : Json(nullptr);
    return json_response(200, out);
}

Response get_session(const ApiState& state, Request& req)
{
    const std::string& sid = req.param("sid");
    auto paging = page_query(query_pairs(req));
    if (auto* refused = std::get_if<Response>(&paging))
        return std::move(*refused);
    auto* ask = std::get_if<PageAsk>(&paging);
    auto store = state.app->sessions().lock();
    auto session = store->get_session(sid);
    if (!session)
        return error_response(404, "Session not found");
    // A page is the latest `limit` messages before the cursor (the id of the
    // oldest message of the page before it), in stored order. The list is
    // written out message by message: a long session's answer never holds
    // every message as a JSON value at once.
    std::string body = "{\"session\":" + to_compact_json(session->to_json()) + ",\"messages\":[";
    const size_t list_start = body.size();
    auto add_message = [&body, list_start](const models::Message& m) {
        if (body.size() > list_start)
            body += ',';
        body += to_compact_json(m.to_json());
    };
    size_t total = 0;
    std::optional<std::string> next;
    Json todos = Json::array();
    if (ask && !ask->cursor) {
        // The latest page: a long session that nobody has open is read from
        // the end of its file alone.
        auto page = store->latest_page(sid, ask->limit);
        if (!page)
            return error_response(404, "Session not found");
        total = page->total;
        if (page->more && !page->messages.empty())
            next = page->messages.front().id;
        for (const auto& m : page->messages)
            add_message(m);
        for (const auto& t : page->todos)
            todos.push_back(t.to_json());
    }
    const bool latest = ask && !ask->cursor;
    bool known_cursor = latest || store->with_messages(sid, [&](const std::vector<models::Message>& list) {
        total = list.size();
        size_t end = list.size(), begin = 0;
        if (ask) {
            if (ask->cursor) {
                auto at = std::find_if(list.rbegin(), list.rend(),
                                       [&](const models::Message& m) { return m.id == *ask->cursor; });
                if (at == list.rend())
                    return false;
                end = static_cast<size_t>(list.rend() - at) - 1;
            }
            begin = end > ask->limit ? end - ask->limit : 0;
            if (begin > 0)
                next = list[begin].id;
        }
        body.reserve(body.size() + (end - begin) * 512);
        for (size_t i = begin; i < end; ++i)
            add_message(list[i]);
        return true;
    });
    if (!known_cursor)
        return error_response(400, "cursor names no message of this session");
    if (!latest)
        for (const auto& t : store->get_todos(sid))
            todos.push_back(t.to_json());
    auto tabs = state.app->app_tabs_snapshot();
    Json tab_list = Json::array();
    for (const auto& t : tabs.tabs)
        tab_list.push_back(t.to_json());
    // {"session", "messages", "todos", "tabs", "active_tab"} and, for a page,
    // "total" and "next_cursor", in that order.
    Json rest = Json::object();
    rest["todos"] = std::move(todos);
    rest["tabs"] = std::move(tab_list);
    rest["active_tab"] = tabs.active ? Json(*tabs.active) : Json(nullptr);
    if (ask) {
        rest["total"] = total;
        rest["next_cursor"] = next ? Json(*next) : Json(nullptr);
    }
    const std::string tail = to_compact_json(rest);
    body += "],";
    body.append(tail, 1, std::string::npos);
    Response r = json_response(200, Json::object());
    r.body = std::move(body);
    if (r.body.size() >= kLargeAnswer) {
        // What building a long session's answer took lies free in the heap
        // of the thread that built it, which keeps it otherwise: it goes
        // back to the system once the answer is out.
        static const char sent = 0;
        r.until_sent = std::shared_ptr<const void>(&sent, [](const void*) { trim_freed_memory(1u << 20); });
    }
    return r;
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
