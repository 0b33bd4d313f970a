#pragma once
// Turn start: the goal of the turn (one sentence of what the user wants now,
// inferred by one short model call, with the previous goal or the message
// itself as fallback), stored on the turn and in the session's goal map, and
// the Task record of the user's message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"

namespace pelunox::agent {

class AgentRun;

// The goal-inference prompt: the conversation so far (cut to 2000
// characters), the latest message (cut to 800), and, when the previous goal
// is not blank, the clause offering it for reuse.
std::string goal_prompt(std::string_view task, std::string_view context, std::string_view previous_goal);

// One non-streamed call of the turn's model under the advisory time limit;
// the trimmed answer, or nothing (failure, timeout, blank answer).
Awaitable<std::optional<std::string>> gen_goal(AgentRun& run, std::string task, std::string context,
                                               std::string previous_goal);

// Infers and stores the goal, then appends the Task record.
Awaitable<void> start_turn(AgentRun& run, const std::string& task, const std::vector<std::string>& images);

}  // namespace pelunox::agent
