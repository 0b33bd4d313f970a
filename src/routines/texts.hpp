#pragma once
// The fixed texts of routine runs and of the routine planner (byte for byte
// what the agent and the user see), and the task texts built from a routine.

#include <string>
#include <string_view>

#include "routines/routine.hpp"

namespace pelunox::routines {

// Title prefix of a routine's chat session ("روزمره: " + title).
extern const std::string_view kSessionTitlePrefix;
// Title of a planner session.
extern const std::string_view kPlannerSessionTitle;
// First line of the user message of a set-up run and of an ordinary run.
extern const std::string_view kInitialRunHeader;
extern const std::string_view kScheduledRunHeader;

// The run-status block that ends every routine task (700 bytes).
std::string_view run_status_block();
// The planner's instruction (1,651 characters).
std::string_view planner_instruction();

// The task of an ordinary run started at `now` (RFC 3339 UTC text).
std::string scheduled_task(const Routine& routine, std::string_view now);
// The task of the set-up run: header, set-up notes, script, tracking files,
// the standing task for context and the run-status block.
std::string initial_task(const Routine& routine);

// The planner turn's text: instruction, the user's words and, when the user
// edits a routine, that routine's record.
std::string planner_task(std::string_view message, const Routine* editing);

}  // namespace pelunox::routines
