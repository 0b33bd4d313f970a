#pragma once
// The routine planner: the user's words are stored in a planner session and
// one ordinary agent turn answers them there with an analysis, a set-up
// guide, a schedule and a "routine-plan" block. The reply reaches the client
// only through the session's events; this answers once the turn has started.

#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "routines/run/reply.hpp"

namespace pelunox::routines {

struct PlanInput {
    std::optional<std::string> session_id;
    std::string message;
    // An existing routine the user wants to change.
    std::optional<std::string> routine_id;
};

// 200 {"session_id", "message_id", "started", "error"}, or 400 "message is
// required".
Awaitable<Reply> plan_routine(chat::ChatRuntime state, PlanInput input);

}  // namespace pelunox::routines
