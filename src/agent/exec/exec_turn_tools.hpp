#pragma once
// The turn's tool object as the run loop sees it: native tool-call execution
// over a configured tools::Tools.
//
//   auto base = tools::Tools::make(ctx, state, session_id, message_id).with_guard(guard);
//   AgentRunContext run_ctx{...};
//   run_ctx.tools = make_turn_tools(std::move(base),
//                                   {.questions = question_service, .auto_persona = run_ctx.auto_persona});
//
// Each call: "Agent interrupted." when the turn's flag is set; the argument
// text parsed and repaired (args::parse_tool_args; unreadable arguments are
// answered without running anything); ask_user and skill first; the memory
// family refused while the turn's memory switch is off; then the call runs on
// its own copy of the Tools object: synchronous bodies on the blocking worker
// pool, the rest awaited in place. Every refusal and failure is an
// observation text; only ask_user and the speech tools give a message part.
// Tool families that are not part of this build answer
// "Error: the {tool} tool is not available in this build."

#include <memory>
#include <optional>

#include "agent/run.hpp"
#include "core/locked.hpp"
#include "questions/forward.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent {

struct TurnToolsOptions {
    // The process's question service: ask_user puts its questions there.
    // Null: ask_user answers that questions cannot be asked in this turn.
    std::shared_ptr<questions::QuestionService> questions;
    // The run's persona slot (AgentRunContext::auto_persona), filled by
    // switch_persona. Null: switch_persona uses a slot of its own.
    std::shared_ptr<Locked<std::optional<AutoPersona>>> auto_persona;
};

// The turn's TurnTools over `base`. The run installs its diff box and
// interrupt flag through the interface (AgentRun's constructor).
std::shared_ptr<TurnTools> make_turn_tools(tools::Tools base, TurnToolsOptions options = {});

}  // namespace pelunox::agent
