#pragma once
// The login chat session of an agent sign-in: made in the default company's
// built-in Secretary workspace, it carries the request, the driver's empty
// assistant message and one assistant note per step; each note also goes
// out as a "secretary.login_progress" event on the global channel.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/login/messages.hpp"

namespace pelunox::secretary::login {

struct LoginSession {
    std::string session_id;
    std::string workspace_id;
    // The empty assistant message the page driver writes its questions into.
    std::string assistant_id;
};

// Creates the session "{display name} — login" (state "working", agent
// "secretary"), records it in login_agent_sessions under `scope_key`, adds
// the user request and the empty assistant message, with their events.
Result<LoginSession> create_login_session(const SecretaryHandle& app, std::string_view display_name,
                                          const LoginMsg& msg, const std::string& scope_key);

// Appends an assistant note to the session and emits "message.created" and
// "message.part".
void login_note(const SecretaryHandle& app, std::string_view session_id, std::string_view text);

// "secretary.login_progress" {"id", "note"} and "snapshot" (a data URL of
// the base64 PNG) when one is given.
void emit_login_progress(const SecretaryHandle& app, std::string_view app_id, std::string_view note,
                         const std::optional<std::string>& png_base64 = std::nullopt);

// Forgets the session's entry in login_agent_sessions.
void forget_login_session(const SecretaryHandle& app, const std::string& session_id);

}  // namespace pelunox::secretary::login
