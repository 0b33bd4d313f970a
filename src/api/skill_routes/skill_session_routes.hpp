#pragma once
// The skill endpoints under /api/sessions/{sid}: a skill's output pushed
// into a session as an assistant message, a skill's feedback and the
// writing of a new skill from a finished chat handed to the agent as user
// messages, and the proposal of a revised SKILL.md from a chat.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::skill_routes {

// POST /api/sessions/{sid}/skills/{skill}/push: {"ok", "message_id"}
Response skill_push(const ApiState& state, Request& req);
// POST /api/sessions/{sid}/skills/{skill}/feedback: {"ok", "message_id", "queued"}
Awaitable<Response> skill_feedback(ApiState state, Request& req);
// POST /api/sessions/{sid}/make-skill: {"ok", "session_id", "message_id", "queued"}
Awaitable<Response> make_skill(ApiState state, Request& req);

}  // namespace pelunox::api::skill_routes
