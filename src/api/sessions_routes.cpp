#include "api/sessions_routes.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/extract.hpp"
#include "api/paging.hpp"
#include "api/requests.hpp"
#include "api/user_only.hpp"
#include "app/app_state.hpp"
#include "browser/app_tabs.hpp"
#include "chat/session_control.hpp"
#include "core/blocking.hpp"
#include "core/heap.hpp"
#include "core/log.hpp"
#include "questions/question_service.hpp"
#include "stores/session_start.hpp"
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

Json ok_body() { return Json{{"ok", true}}; }

// The cursor of the session list after a session: its place in the list's
// order ("<stamp> <seq> <id>"), which stays meaningful when that session
// changes or goes.
std::string list_cursor(const stores::SessionStore::ListPlace& p)
{
    return p.stamp + " " + std::to_string(p.seq) + " " + p.id;
}

std::optional<stores::SessionStore::ListPlace> cursor_place(std::string_view cursor)
{
    auto id_at = cursor.rfind(' ');
    if (id_at == std::string_view::npos || id_at == 0)
        return std::nullopt;
    auto seq_at = cursor.rfind(' ', id_at - 1);
    if (seq_at == std::string_view::npos)
        return std::nullopt;
    std::string_view seq = cursor.substr(seq_at + 1, id_at - seq_at - 1);
    if (seq.empty() || seq.size() > 19 ||
        !std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    stores::SessionStore::ListPlace p;
    p.stamp = std::string(cursor.substr(0, seq_at));
    p.seq = std::stoull(std::string(seq));
    p.id = std::string(cursor.substr(id_at + 1));
    return p;
}

}  // namespace

// ---- create, list, read, delete ----

Response create_session(const ApiState& state, Request& req)
{
    auto body = json_body<CreateSessionRequest>(req);
    if (!body)
        return std::move(body.error());
    // A session made in one write goes to the disk beside the other
    // sessions' writes; one that gets a kind next keeps the mutex, so that
    // no list shows it without its kind.
    std::optional<stores::SessionStore::WritesBeside> beside;
    if (body->kind.empty())
        beside.emplace();
    auto store = state.app->sessions().lock();
    auto created = store->create_session(body->title, body->workspace_id, body->directory);
    if (!created)
        return error_response(500, "could not create the session: " + created.error().to_string());
    if (!body->kind.empty())
        log_failure(store->update_session(created->id, {{"kind", body->kind}}), "could not set the session kind");
    auto again = store->get_session(created->id);
    return json_response(200, (again ? *again : *created).to_json());
}

namespace {

// The workspace a list asks for: "workspace_id" wins whenever it is present,
// even empty.
std::string list_filter(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::optional<std::string> workspace, project;
    for (auto& [k, v] : query) {
        if (k == "workspace_id")
            workspace = v;
        else if (k == "project_id")
            project = v;
    }
    return workspace ? *workspace : project.value_or("");
}

Response whole_answer(const std::vector<models::Session>& sessions)
{
    Json out = Json::array();
    for (const auto& s : sessions)
        if (stores::SessionStore::listed(s))
            out.push_back(s.to_json());
    return json_response(200, out);
}

// The rest of a whole list whose head went out as `sent`, once the load has
// listed the folder. The parts sent cannot be taken back, so when the loaded
// list does not begin with them (a session file the index did not describe,
// say) the answer is left unfinished, which the client sees as a failed
// read, never as a wrong list. Waiting costs the connection a timer, no
// thread.
Awaitable<Response::PartsLeft> rest_of_list(std::string sent, std::shared_ptr<stores::SessionStart::WholeLater> rest,
                                            std::string& into)
{
    // Woken by the load; a wake that comes before the wait begins is caught
    // by the next look.
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    rest->when_done([timer] { boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    // An answer let go before the load (its connection's end) is woken no more.
    struct Forget {
        stores::SessionStart::WholeLater& rest;
        ~Forget() { rest.forget_wake(); }
    } forget{*rest};
    while (!rest->done.load(std::memory_order_acquire)) {
        timer->expires_after(std::chrono::milliseconds(50));
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    if (!rest->sessions)
        co_return Response::PartsLeft::broken;
    std::string whole = std::move(whole_answer(*rest->sessions).body);
    if (!whole.starts_with(sent))
        co_return Response::PartsLeft::broken;
    into.assign(whole, sent.size());
    co_return Response::PartsLeft::none;
}

// The whole list of a folder whose early read holds only its head: the head
// at once, the rest once the folder is loaded.
Response streamed_answer(stores::SessionStart::Streamed list)
{
    Response r = whole_answer(list.head);
    r.body.pop_back();  // the array's "]"
    r.body_parts = [sent = r.body, rest = std::move(list.rest)](std::string& into) {
        return rest_of_list(sent, rest, into);
    };
    return r;
}

Response page_answer(const stores::SessionStore::ListPage& page)
{
    Json list = Json::array();
    for (const auto& s : page.sessions)
        list.push_back(s.to_json());
    Json out = Json::object();
    out["sessions"] = std::move(list);
    out["total"] = page.total;
    out["next_cursor"] = page.next ? Json(list_cursor(*page.next)) : Json(nullptr);
    return json_response(200, out);
}

}  // namespace

Awaitable<Response> list_sessions(const ApiState& state, Request& req)
{
    std::string filter = list_filter(query_pairs(req));
    auto paging = page_query(query_pairs(req));
    if (auto* refused = std::get_if<Response>(&paging))
        co_return std::move(*refused);
    auto* ask = std::get_if<PageAsk>(&paging);
    std::optional<stores::SessionStore::ListPlace> after;
    if (ask && ask->cursor) {
        after = cursor_place(*ask->cursor);
        if (!after)
            co_return error_response(400, "cursor is not one this list gave");
    }
    // While a start still loads the folder, the first page and the whole
    // list come from what the load read first when that holds them; any
    // other answer waits for the load, on the blocking pool.
    auto start = state.app->session_start();
    if (start && !after) {
        if (!ask) {
            if (auto early = start->whole_list(filter))
                co_return whole_answer(*early);
            if (auto streamed = start->streamed_list(filter))
                co_return streamed_answer(std::move(*streamed));
        } else if (auto early = start->first_page(filter, ask->limit)) {
            co_return page_answer(*early);
        }
    }
    auto answer = [state, filter, page = ask ? std::optional<size_t>(ask->limit) : std::nullopt, after] {
        auto store = state.app->sessions().lock();
        if (!page)
            return whole_answer(store->list_sessions(filter));
        return page_answer(store->list_page(filter, *page, after));
    };
    if (start)
        co_return co_await run_blocking(std::move(answer));
    co_return answer();
}

namespace {

// What a read of a session's messages gathered. The list is written out
// message by message: a long session's answer never holds every message as
// a JSON value at once.
struct SessionRead {
    std::optional<models::Session> session;
    std::string messages;
    size_t total = 0;
    std::optional<std::string> next;
    Json todos = Json::array();
    bool took_in_file = false;  // the store read the session's file first

    void add(const models::Message& m)
    {
        if (!messages.empty())
            messages += ',';
        m.append_compact_json(messages);
    }
};

// The latest page: a long session that nobody has open is read from the end
// of its file alone, also while a start still loads the folder.
std::optional<Response> read_latest_page(const ApiState& state, const std::string& sid, const PageAsk& ask,
                                         SessionRead& read)
{
    std::optional<stores::SessionStore::LatestPage> page;
    if (auto start = state.app->session_start())
        if (auto early = start->latest_page(sid, ask.limit)) {
            read.session = std::move(early->session);
            page = std::move(early->page);
        }
    if (!page) {
        auto store = state.app->sessions().lock();
        read.session = store->get_session(sid);
        if (!read.session)
            return error_response(404, "Session not found");
        page = store->latest_page(sid, ask.limit);
        if (!page)
            return error_response(404, "Session not found");
    }
    read.total = page->total;
    if (page->more && !page->messages.empty())
        read.next = page->messages.front().id;
    for (const auto& m : page->messages)
        read.add(m);
    for (const auto& t : page->todos)
        read.todos.push_back(t.to_json());
    return std::nullopt;
}

// A file the store must read before it answers from the session's messages
// is read without the store's lock; 404 when there is no such session.
std::optional<Response> take_in_file(const ApiState& state, const std::string& sid, SessionRead& read)
{
    std::optional<std::filesystem::path> unread;
    {
        auto store = state.app->sessions().lock();
        if (!store->get_session(sid))
            return error_response(404, "Session not found");
        unread = store->file_to_read(sid);
    }
    if (unread) {
        auto file = stores::read_session_file(*unread);
        state.app->sessions().lock()->take_in_read(sid, std::move(file));
        read.took_in_file = true;
    }
    return std::nullopt;
}

// Anything but the latest page is written a part at a time, each under the
// store's lock for as long as a small page takes, so that other readers
// never wait for a long session's whole answer. A part's messages are
// written as text straight from the store: no copies, no JSON values.
class PartsRead {
public:
    enum class Step { more, done, gone, unknown_cursor };

    // `ask`: the page asked for, none for the whole list.
    PartsRead(std::string sid, const PageAsk* ask) : sid_(std::move(sid))
    {
        if (ask)
            ask_ = *ask;
    }

    // Writes the next part's messages into `part` (each but the answer's
    // first after a comma) and the session, the count and the todos (once
    // done) into `read`. `restarted`: messages written by earlier parts went
    // meanwhile (a rollback), and the answer starts again from the list as
    // it is now with this part.
    Step next(const ApiState& state, std::string& part, SessionRead& read, bool& restarted)
    {
        restarted = false;
        bool done = false;
        auto store = state.app->sessions().lock();
        read.session = store->get_session(sid_);
        if (!read.session)
            return Step::gone;
        bool known = store->with_messages(sid_, [&](const std::vector<models::Message>& list) {
            if (started_ && (at_ > list.size() || (at_ > 0 && list[at_ - 1].id != last_id_))) {
                started_ = false;
                restarted = true;
                written_ = 0;
                read.next.reset();
            }
            if (!started_) {
                started_ = true;
                end_ = list.size();
                at_ = 0;
                if (ask_) {
                    if (ask_->cursor) {
                        auto found = std::find_if(list.rbegin(), list.rend(),
                                                  [&](const models::Message& m) { return m.id == *ask_->cursor; });
                        if (found == list.rend())
                            return false;
                        end_ = static_cast<size_t>(list.rend() - found) - 1;
                    }
                    at_ = end_ > ask_->limit ? end_ - ask_->limit : 0;
                    if (at_ > 0)
                        read.next = list[at_].id;
                }
            }
            // A page's end is fixed by its cursor; the whole list's is the
            // list's end as each part is written.
            if (!ask_)
                end_ = list.size();
            read.total = list.size();
            const size_t stop = std::min(end_, at_ + kPartMessages);
            for (; at_ < stop; ++at_, ++written_) {
                if (written_ > 0)
                    part += ',';
                list[at_].append_compact_json(part);
            }
            // The last message written, by which the next part finds its
            // place again.
            if (at_ > 0)
                last_id_ = list[at_ - 1].id;
            done = at_ >= end_;
            return true;
        });
        if (!known)
            return Step::unknown_cursor;
        if (!done)
            return Step::more;
        for (const auto& t : store->get_todos(sid_))
            read.todos.push_back(t.to_json());
        return Step::done;
    }

private:
    static constexpr size_t kPartMessages = 128;

    std::string sid_;
    std::optional<PageAsk> ask_;
    // Where the answer stands: the next message to write, the end of the
    // run, the messages written and the last one's id.
    size_t at_ = 0, end_ = 0, written_ = 0;
    bool started_ = false;
    std::string last_id_;
};

// The answer's text before its messages and after them: {"session",
// "messages", "todos", "tabs", "active_tab"} and, for a page, "total" and
// "next_cursor", in that order.
std::string answer_head(const SessionRead& read)
{
    return "{\"session\":" + to_compact_json(read.session->to_json()) + ",\"messages\":[";
}

std::string answer_tail(const browser::AppTabs& tabs, SessionRead& read, bool page)
{
    Json tab_list = Json::array();
    for (const auto& t : tabs.tabs)
        tab_list.push_back(t.to_json());
    Json rest = Json::object();
    rest["todos"] = std::move(read.todos);
    rest["tabs"] = std::move(tab_list);
    rest["active_tab"] = tabs.active ? Json(*tabs.active) : Json(nullptr);
    if (page) {
        rest["total"] = read.total;
        rest["next_cursor"] = read.next ? Json(*read.next) : Json(nullptr);
    }
    return "]," + to_compact_json(rest).substr(1);
}

// Reading the session's file left its parsed text free in the heap of the
// thread that read it, which keeps it otherwise: it goes back to the system
// once the answer is out. A read of messages already in memory leaves little
// in the heap but its buffers and trims nothing: a trim (and the count of
// free memory before it) holds every heap's lock while it walks the heap,
// stalling the other requests.
void trim_once_sent(Response& r, const SessionRead& read)
{
    if (!read.took_in_file)
        return;
    static const char sent = 0;
    r.until_sent = std::shared_ptr<const void>(&sent, [](const void*) { trim_freed_memory(1u << 20); });
}

Response session_answer(const browser::AppTabs& tabs, SessionRead& read, bool page)
{
    const std::string tail = answer_tail(tabs, read, page);
    // The answer is the written messages with the head put in front: the
    // messages are not copied into a second buffer of their size.
    const std::string head = answer_head(read);
    std::string body = std::move(read.messages);
    body.reserve(head.size() + body.size() + tail.size());
    body.insert(0, head);
    body += tail;
    Response r = json_response(200, Json::object());
    r.body = std::move(body);
    trim_once_sent(r, read);
    return r;
}

// A whole list longer than a part, as its answer sends it: each part
// written on the blocking pool when the one before is out, into a buffer of
// its own that keeps its room from part to part, so that neither the
// answer's size in memory nor the store's lock is held for the whole list.
struct WholeAnswer {
    ApiState state;
    PartsRead reader;
    SessionRead read;
    std::string part;
};

Awaitable<Response::PartsLeft> next_part(std::shared_ptr<WholeAnswer> whole, std::string& into)
{
    // Written into the answer's own buffer: the pool's thread finishes a
    // part even when the connection has gone meanwhile.
    auto left = co_await run_blocking([whole] {
        whole->part.clear();
        bool restarted = false;
        auto step = whole->reader.next(whole->state, whole->part, whole->read, restarted);
        // The parts sent cannot be taken back: a session gone, or messages
        // sent that went meanwhile, leave the answer unfinished.
        if (step == PartsRead::Step::gone || step == PartsRead::Step::unknown_cursor || restarted)
            return Response::PartsLeft::broken;
        if (step == PartsRead::Step::more)
            return Response::PartsLeft::some;
        whole->part += answer_tail(whole->state.app->app_tabs_snapshot(), whole->read, false);
        return Response::PartsLeft::none;
    });
    into.swap(whole->part);
    co_return left;
}

Response read_session(const ApiState& state, const std::string& sid,
                      const std::vector<std::pair<std::string, std::string>>& query)
{
    auto paging = page_query(query);
    if (auto* refused = std::get_if<Response>(&paging))
        return std::move(*refused);
    auto* ask = std::get_if<PageAsk>(&paging);
    // A page is the latest `limit` messages before the cursor (the id of the
    // oldest message of the page before it), in stored order.
    SessionRead read;
    if (ask && !ask->cursor) {
        if (auto refused = read_latest_page(state, sid, *ask, read))
            return std::move(*refused);
        return session_answer(state.app->app_tabs_snapshot(), read, true);
    }
    if (auto refused = take_in_file(state, sid, read))
        return std::move(*refused);
    auto whole = std::make_shared<WholeAnswer>(WholeAnswer{state, PartsRead(sid, ask), {}, {}});
    whole->read.took_in_file = read.took_in_file;
    for (;;) {
        bool restarted = false;
        whole->part.clear();
        auto step = whole->reader.next(state, whole->part, whole->read, restarted);
        if (step == PartsRead::Step::gone)
            return error_response(404, "Session not found");
        if (step == PartsRead::Step::unknown_cursor)
            return error_response(400, "cursor names no message of this session");
        if (restarted)
            whole->read.messages.clear();
        if (!ask && step == PartsRead::Step::more) {
            // A whole list longer than its first part: that part goes out
            // with the head, the rest as it is written.
            Response r = json_response(200, Json::object());
            r.body = answer_head(whole->read) + whole->part;
            trim_once_sent(r, whole->read);
            r.body_parts = [whole](std::string& into) { return next_part(whole, into); };
            return r;
        }
        whole->read.messages += whole->part;
        if (step == PartsRead::Step::done)
            break;
        std::this_thread::yield();  // a reader waiting for the lock goes first
    }
    return session_answer(state.app->app_tabs_snapshot(), whole->read, ask != nullptr);
}

}  // namespace

std::optional<Response> early_list_page(stores::SessionStart& start, const Request& req)
{
    if (req.method != Method::Get || req.path != "/api/sessions")
        return std::nullopt;
    const auto query = query_pairs(req);
    auto paging = page_query(query);
    if (std::holds_alternative<Response>(paging))
        return std::nullopt;
    auto* ask = std::get_if<PageAsk>(&paging);
    if (!ask) {
        if (auto whole = start.whole_list(list_filter(query)))
            return whole_answer(*whole);
        if (auto streamed = start.streamed_list(list_filter(query)))
            return streamed_answer(std::move(*streamed));
        return std::nullopt;
    }
    if (ask->cursor)
        return std::nullopt;
    auto page = start.first_page(list_filter(query), ask->limit);
    if (!page)
        return std::nullopt;
    return page_answer(*page);
}

std::optional<Response> early_latest_page(stores::SessionStart& start, const std::filesystem::path& data_dir,
                                          const Request& req)
{
    constexpr std::string_view kSessions = "/api/sessions/";
    if (req.method != Method::Get || !req.path.starts_with(kSessions))
        return std::nullopt;
    const std::string sid = req.path.substr(kSessions.size());
    if (sid.empty() || sid.find('/') != std::string::npos)
        return std::nullopt;
    auto paging = page_query(query_pairs(req));
    auto* ask = std::get_if<PageAsk>(&paging);
    if (!ask || ask->cursor)
        return std::nullopt;
    auto early = start.latest_page(sid, ask->limit);
    if (!early)
        return std::nullopt;
    SessionRead read;
    read.session = std::move(early->session);
    read.total = early->page.total;
    if (early->page.more && !early->page.messages.empty())
        read.next = early->page.messages.front().id;
    for (const auto& m : early->page.messages)
        read.add(m);
    for (const auto& t : early->page.todos)
        read.todos.push_back(t.to_json());
    // The tabs as the state will have them once it is built.
    browser::AppTabs tabs = browser::load_app_tabs(data_dir);
    browser::drop_transient_tabs(tabs);
    return session_answer(tabs, read, true);
}

Awaitable<Response> get_session(const ApiState& state, Request& req)
{
    std::string sid = req.param("sid");
    auto query = query_pairs(req);
    auto paging = page_query(query);
    auto* ask = std::get_if<PageAsk>(&paging);
    if (!ask || ask->cursor)
        co_return co_await run_blocking(
            [state, sid = std::move(sid), query = std::move(query)] { return read_session(state, sid, query); });
    co_return read_session(state, sid, query);
}

bool answered_early(std::string_view path, std::string_view query)
{
    constexpr std::string_view kList = "/api/sessions";
    if (!path.starts_with(kList))
        return false;
    std::string_view rest = path.substr(kList.size());
    if (!rest.empty() && (rest.front() != '/' || rest.size() == 1 || rest.find('/', 1) != std::string_view::npos))
        return false;
    // The list answers whole as well as by pages; a session only by its
    // latest page.
    const bool whole_list = rest.empty();
    bool limit = false;
    for (size_t at = 0; at <= query.size();) {
        size_t end = std::min(query.find('&', at), query.size());
        std::string_view pair = query.substr(at, end - at);
        std::string_view key = pair.substr(0, pair.find('='));
        if (key == "cursor")
            return false;
        limit = limit || key == "limit";
        at = end + 1;
    }
    return limit || whole_list;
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
