#pragma once
// Starting the agent turns of the routines subsystem (routine runs and
// planner requests): the session is claimed first (the busy check and the
// switch to "working" in one holding of the session store's lock), then the
// empty assistant message is added, the turn registered and run_agent_task
// started in a detached task that hands its result to `done`.

#include <functional>
#include <string>

#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "routines/handle.hpp"
#include "routines/model_choice.hpp"
#include "routines/outcome.hpp"

namespace pelunox::routines {

inline constexpr std::string_view kSessionBusy = "session is busy";

// Whether the session is working now (an unknown session is not).
bool session_busy(const RoutineHandle& app, const std::string& session_id);

// Claims the session for a turn: fails with "session is busy" when it is
// working, else sets it "working" with the agent "build".
Result<void> claim_session(const RoutineHandle& app, const std::string& session_id);
// Gives a claimed session back (its turn could not start).
void release_session(const RoutineHandle& app, const std::string& session_id);

struct ClaimedTurn {
    std::string session_id;
    std::string task;
    ModelChoice model;
    std::string working_dir;
};

using TurnDone = std::function<void(const TurnResult&)>;

// After a successful claim: the assistant message ("message.created"),
// "session.working", the turn's registration and the detached turn task.
// On failure the session is released.
Awaitable<Result<void>> start_claimed_turn(chat::ChatRuntime state, ClaimedTurn turn, TurnDone done);

TurnResult turn_result_of(const chat::RunOutcome& outcome);

}  // namespace pelunox::routines
