#pragma once
// The request messages of one model call of a turn:
// AgentRun::build_messages_parts (declared in run.hpp, defined in
// step_messages.cpp). One "system" message (system prompt and hint blocks),
// the history rendered from working-memory steps, and one closing "user"
// message with what changes from call to call (current date and time,
// recalled memories, the persona switched to during the turn).
//
// Every tool call in the history is answered by a "tool" message: a call
// whose observation is missing gets kMissingToolResult, so that providers
// accept the request. An assistant step's reasoning goes back with its
// provider signature, when the step has one (Anthropic accepts thinking
// back only signed).

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_memory.hpp"
#include "llm/messages.hpp"

namespace pelunox::agent {

class AgentRun;

// build_messages_parts with `steps` as both the history and the recall source.
std::vector<llm::ChatRequestMessage> build_messages(AgentRun& run, const MemorySteps& steps);

// The history layer alone: each step as one or more messages, in order.
std::vector<llm::ChatRequestMessage> render_history(const MemorySteps& history);

// The result given to a tool call whose observation is missing.
inline constexpr std::string_view kMissingToolResult =
    "Error: interrupted — this tool call did not finish, so it has no result.";

// The date block of the closing message for a local broken-down time (its
// tm_gmtoff gives the offset): "\nCURRENT DATE AND TIME (authoritative,
// ...):\n  Gregorian: ...\n  Jalali (Persian): ...\n".
std::string date_block(const std::tm& local);
// The same for the current local time.
std::string current_date_block();

}  // namespace pelunox::agent
