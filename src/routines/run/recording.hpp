#pragma once
// Recording a routine run's outcome: the routine file is changed under its
// lock, the system workflows are regenerated while the routine is panicked
// (its schedule goes off), and "routine.status" reaches the global channel.

#include <string>
#include <string_view>

#include "routines/handle.hpp"
#include "routines/outcome.hpp"

namespace pelunox::routines {

// Nothing happens for a routine that is gone or a status outside the four.
void record_routine_result(const RoutineHandle& app, const std::string& routine_id, std::string_view status,
                           std::string_view note);

// The outcome of a finished turn, recorded on the routine.
void apply_run_outcome(const RoutineHandle& app, const std::string& routine_id, const TurnResult& turn);

}  // namespace pelunox::routines
