#pragma once
// The chat session in which the Secretary learns a web app: titled
// "{app} — skill", made in the company's built-in Secretary workspace, run
// by the agent "secretary" and opened by the user's request line. The
// pipeline posts finished assistant messages and its todo list into it and
// marks it idle at the end; every change goes through the session store and
// is announced on the session's event stream, so the chat shows the work as
// it shows an ordinary turn.
//
//   auto s = session::create_pipeline_session(state, company, app_id, "en");
//   session::publish_todos(state, s->session_id, {session::todo("Analyze", "in_progress", "high")});
//   session::post_message(state, s->session_id, msg.analysis_failed(error));
//   session::session_idle(state, s->session_id);
//
// None of these reports an error: a store call that fails is logged on
// stderr ("[secretary] ...") and the events are sent all the same. None of
// them suspends (each store lock is held for one call, no lock while an
// event goes out), so a run's coroutine calls them directly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/todo.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline::session {

using Todo = models::Todo;

// The agent name on every message and part the pipeline writes.
inline constexpr std::string_view kAgent = "secretary";

struct PipelineSession {
    std::string session_id;
    std::string workspace_id;
};

// Creates the session for the company's app (a missing or blank company is
// the default one), records it in the Secretary's pipeline_sessions under the
// app's scope key, adds the request line in the language of `lang` and
// announces "session.created", "message.created", "session.working" and the
// global "secretary.pipeline_started". None, and nothing created, when the
// company has no such app (or the stores refuse the session).
std::optional<PipelineSession> create_pipeline_session(const SecretaryRuntime& state,
                                                       std::optional<std::string_view> company, std::string_view app_id,
                                                       std::string_view lang);

// One finished assistant message holding `text` (one text part, completion
// time set), with "message.created", "message.part", "message.updated" and
// "message.completed".
void post_message(const SecretaryRuntime& state, std::string_view session_id, std::string_view text);

// State "idle" and "session.idle". The second form serves the sign-in
// chat, which holds no chat runtime.
void session_idle(const SecretaryRuntime& state, std::string_view session_id);
void session_idle(const SecretaryHandle& app, std::string_view session_id);

// {"type": "text", "id": id, "text": text}, stamped with the agent name
// "secretary"; the part of every finished Secretary note.
Json text_part(std::string id, std::string_view text);

// Replaces the session's todo list and announces it as "todo.updated".
void publish_todos(const SecretaryRuntime& state, std::string_view session_id, const std::vector<Todo>& todos);

Todo todo(std::string_view content, std::string_view status, std::string_view priority);

// Every todo not exactly "completed" becomes "cancelled". Neither stores nor
// announces: publish_todos follows.
void cancel_open_todos(std::vector<Todo>& todos);

// The end of an assistant message, shared with Live.
namespace detail {

// Stores content, parts, agent and completion time on the message.
void store_final(const SecretaryRuntime& state, std::string_view session_id, std::string_view message_id,
                 std::string_view text, const std::vector<Json>& parts);

// "message.part" with the final part, "message.updated", then
// "message.completed" with the message as stored (null when it is gone).
void announce_final(const SecretaryRuntime& state, std::string_view session_id, std::string_view message_id,
                    std::string_view text, Json final_part);

// Logs a failed store call; the pipeline goes on.
void note_failure(const Result<void>& outcome, std::string_view what);

}  // namespace detail

}  // namespace pelunox::secretary::pipeline::session
