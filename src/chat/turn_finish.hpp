#pragma once
// The closing writes of a turn: how it ended goes onto its assistant
// message and out as events.
//
//   success      -> "agent", "completed_at"; message.completed
//   interrupted  -> an "interrupted" part appended (once), "completed_at";
//                   message.part, message.completed
//   failed       -> content "Error: <message>", an error part appended to the
//                   parts the run stored, "agent", "completed_at";
//                   message.part, message.updated, message.completed
// A turn that a newer one superseded only closes its message
// ("completed_at" when still unset, message.completed), so no client waits
// for it forever; the newer turn owns the session.

#include <optional>
#include <string>

#include "agent/run.hpp"
#include "chat/turn_runner.hpp"
#include "core/json/json.hpp"
#include "services/forward.hpp"

namespace pelunox::chat {

// How the run ended, as the closing writes need it.
struct Ending {
    agent::RunResult result;
    // The turn's cancel flag stopped it (only meaningful for a failed run).
    bool interrupted = false;
    // What the final answer reported (successful runs).
    std::optional<std::string> final_status;
};

// The part that records a failed run: {"type": "error", ...} when the error
// has a code, else {"type": "text", "text": "Error: ..."}; stamped with the
// agent.
Json error_part(const agent::RunError& error, const std::string& agent_name);

// The caller's result of the ending.
RunOutcome outcome_of(const Ending& ending);

// Writes the ending onto the assistant message and emits its events. The
// session's file is written after "message.completed" is out, in one write
// with what the store held back since the final answer (SessionStore::hold).
void close_message(const services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                   const std::string& agent_name, const Ending& ending, bool current);

}  // namespace pelunox::chat
