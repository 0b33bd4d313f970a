#pragma once
// The step loop of a turn, split into its phases (internal to the loop).
// Every phase works on the turn object and the loop state and either ends
// the turn (a RunResult) or lets it go on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/controller_review.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run.hpp"
#include "agent/step_output.hpp"

namespace pelunox::agent::loop {

// Fixed texts of the turn's endings and injected messages.
inline constexpr std::string_view kStepLimitText =
    "The task hit its step limit before producing a final answer. Please send a follow-up message to continue.";
inline constexpr std::string_view kLastStepText =
    "The maximum number of steps for this task was reached. Review the work done above and tell me how you'd like "
    "to continue.";
inline constexpr std::string_view kStalledTemplate =
    "The task stalled before producing a final answer: {}. Here is a summary of the work done so far. Send a "
    "follow-up message to redirect me.";
inline constexpr std::string_view kEmptyAnswerText =
    "The task completed, but the model returned an empty final answer. Send a follow-up message if you'd like me to "
    "continue.";
inline constexpr std::string_view kInterruptedSuffix =
    "\n\n[The response was interrupted before finishing. Ask me to continue if you'd like the rest.]";
inline constexpr std::string_view kInterruptedAnswer =
    "The response was interrupted before producing a complete answer. Please try again or ask a follow-up "
    "question.";
inline constexpr std::string_view kAnsweredContinuation =
    "The user answered your question. Incorporate their response and CONTINUE the task \u2014 do not stop, do not "
    "summarize, and do not give a final answer yet. Keep working until the goal is fully achieved.";
inline constexpr std::string_view kCodeActionsUnavailable =
    "The model answered with a code action, but code actions are not available yet. Ask again so that it answers "
    "with tool calls or plain text.";

struct LoopState {
    uint64_t step = 1;
    uint64_t limit = 0;
    bool wrap_up = false;
    bool final_step = false;
    LoopTracker tracker;
    uint64_t steer_count = 0;
    std::optional<std::string> stall_reason;
    // Retry counters of the model call.
    uint64_t retry_attempt = 0;
    uint64_t quiet_stalls = 0;
    uint64_t mid_stalls = 0;
    uint64_t prose_nudges = 0;
};

// Outcome of a phase: the turn ends with a result, or it goes on.
using Ending = std::optional<RunResult>;

inline RunResult interrupted()
{
    return tl::unexpected(RunError::plain(kInterruptedText));
}

// The model call of a step with its retries: a complete output, a retry of
// the same step (nothing), or the end of the turn.
struct Retry {};
using ModelCallOutcome = std::variant<StepOutput, Retry, RunResult>;
boost::asio::awaitable<ModelCallOutcome> model_call(AgentRun& run, LoopState& st);

// Intake of a complete output and the branch that handles the step.
boost::asio::awaitable<Ending> handle_output(AgentRun& run, LoopState& st, const StepOutput& out);

// The native tool-call step, its bookkeeping, and the hand-off to repetition
// control.
boost::asio::awaitable<Ending> tool_call_step(AgentRun& run, LoopState& st, const StepOutput& out,
                                              const std::string& reasoning, std::vector<Json> parts);

// Calls every step callback with a copy of the newest memory step.
void notify_step_callbacks(AgentRun& run);

}  // namespace pelunox::agent::loop
