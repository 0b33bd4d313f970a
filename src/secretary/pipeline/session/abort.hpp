#pragma once
// Stopping a pipeline run the way a chat turn is stopped. A run registers
// its own cancel flag under its session id in the chat runtime's cancel
// flags (the session's abort request sets it), asks the flag between its
// steps, and once it is set ends through abort_pipeline. The guard removes
// the run's registration when the run ends, but only while it is still the
// run's own flag: a later run, improvement or chat turn of the session may
// have registered its own since.
//
//   chat::CancelFlag flag = session::register_session_abort(state, session_id);
//   session::SessionAbortGuard guard(state, session_id, flag);
//   ...
//   if (session::abort_requested(flag)) {
//       session::cancel_open_todos(todos);
//       session::publish_todos(state, *session_id, todos);
//       session::abort_pipeline(state, company, app_id, session_id, msg, live ? &*live : nullptr, "failed");
//       co_return;
//   }

#include <optional>
#include <string>
#include <string_view>

#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline::session {

class Live;

// A new flag, false. With a session id it replaces whatever flag the session
// had; without one nothing outside the run can ever set it.
chat::CancelFlag register_session_abort(const SecretaryRuntime& state, const std::optional<std::string>& session_id);

// The flag's value now; never waits.
bool abort_requested(const chat::CancelFlag& flag);

class SessionAbortGuard {
public:
    SessionAbortGuard(SecretaryRuntime state, std::optional<std::string> session_id, chat::CancelFlag flag);
    ~SessionAbortGuard();
    SessionAbortGuard(const SessionAbortGuard&) = delete;
    SessionAbortGuard& operator=(const SessionAbortGuard&) = delete;

    const chat::CancelFlag& flag() const { return flag_; }

private:
    SecretaryRuntime state_;
    std::optional<std::string> session_id_;
    chat::CancelFlag flag_;
};

// The end of a stopped run: the stop text closes `live` when one is given,
// else becomes a new assistant message of the session (when there is one);
// the app's state falls back to `fallback` ("failed" with the error
// "cancelled by user", any other state with no error); the session goes
// idle. The todo list is the caller's.
void abort_pipeline(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                    const std::optional<std::string>& session_id, const Msg& messages, Live* live,
                    std::string_view fallback);

}  // namespace pelunox::secretary::pipeline::session
