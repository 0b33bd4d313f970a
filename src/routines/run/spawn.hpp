#pragma once
// One run of a routine: its chat session is found or made (and adopted by
// the routine), the session is claimed, `session_id` and `last_run` are
// written, the user message carries the run header and the task, and
// "routine.fired" is sent; then the agent turn starts in the background and
// records its outcome on the routine when it ends.
//
// A session that is busy leaves no trace of the run ("session is busy"). A
// run whose model cannot be chosen is written and announced, then recorded
// as a panic with the error as its note.

#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "routines/handle.hpp"
#include "routines/routine.hpp"

namespace pelunox::routines {

// The folder of the routine's workspace, or "" (no workspace, or it is gone).
std::string routine_workspace_path(const RoutineHandle& app, const Routine& routine);

// The run's session id once its turn has started; the failure text otherwise.
Awaitable<Result<std::string>> spawn_routine_run(chat::ChatRuntime state, Routine routine, bool initial);

}  // namespace pelunox::routines
