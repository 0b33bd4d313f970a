#pragma once
// The session endpoints of the chat side: create, list, read and delete a
// session; act on its queued messages; abort its turn and clear its todos;
// roll it back; answer its questions; and its event streams.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/record.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"
#include "stores/forward.hpp"

namespace pelunox::api {

struct QuestionReplyRequest {
    std::vector<std::string> answers;  // []
    static const RecordDesc<QuestionReplyRequest>& record();
};

namespace sessions {

// POST /api/sessions: the new Session record.
Response create_session(const ApiState& state, Request& req);
// GET /api/sessions[?workspace_id=|project_id=]: newest first, without the
// "workflow" and "memory" sessions. While a start loads the folder, the
// whole list and the first page answer from what it read first when that
// holds them; otherwise the answer waits for the load off the thread that
// serves the connections.
Awaitable<Response> list_sessions(const ApiState& state, Request& req);
// GET /api/sessions/{sid}: {"session", "messages", "todos", "tabs", "active_tab"}.
// The latest page answers at once; a longer read is written on the
// blocking pool, so that the thread serving the connections never waits for
// a long session's answer.
Awaitable<Response> get_session(const ApiState& state, Request& req);
// Whether a GET is one that a start answers before its services have
// started: the session list (whole or its first page) and a session's latest
// page, which come from what the session folder's load read first.
bool answered_early(std::string_view path, std::string_view query);
// GET /api/sessions whole, or with a page asked for and no cursor, answered from a
// start of the session store while the folder loads, before the state that
// serves the other requests is built; nothing when the request is another
// or the start cannot tell (the state's route then answers it).
std::optional<Response> early_list_page(stores::SessionStart& start, const Request& req);
// GET /api/sessions/{sid} with a page asked for and no cursor (its latest
// page) answered the same way, with the tabs of the data folder as the state
// will have them; nothing as above.
std::optional<Response> early_latest_page(stores::SessionStart& start, const std::filesystem::path& data_dir,
                                          const Request& req);
// DELETE /api/sessions/{sid}: always {"ok": true}.
Response delete_session(const ApiState& state, Request& req);

// POST /api/sessions/{sid}/messages/{message_id}/cancel | send-now | force-push
Response cancel_queued_message(const ApiState& state, Request& req);
Response send_now_message(const ApiState& state, Request& req);
Response force_push_message(const ApiState& state, Request& req);

// POST /api/sessions/{sid}/abort: {"ok": true, "cancelled_subagents": n}.
Response abort_session(const ApiState& state, Request& req);
// POST /api/sessions/{sid}/todos/clear: {"ok": true}.
Response clear_session_todos(const ApiState& state, Request& req);

// POST /api/sessions/{sid}/rollback: {"ok": true, "removed": [...]}.
Response rollback_session(const ApiState& state, Request& req);

// POST /api/sessions/{sid}/questions/{request_id}/reply | reject
Response reply_question(const ApiState& state, Request& req);
Response reject_question(const ApiState& state, Request& req);

// GET /api/sessions/{sid}/events and GET /api/events.
Response stream_events(const ApiState& state, Request& req);
// The per-session stream with its heartbeat every `period` (stream_events:
// the default 15 s).
Response stream_events_every(const ApiState& state, Request& req, std::chrono::milliseconds period);
Response stream_all_events(const ApiState& state, Request& req);

}  // namespace sessions
}  // namespace pelunox::api
