#pragma once
// The step loop of a turn, split into its phases (internal to the loop).
// Every phase works on the turn object and the loop state and either ends
// the turn (a RunResult) or lets it go on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/controller_review.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run.hpp"
#include "agent/step/step_output.hpp"
#include "core/awaitable.hpp"

namespace pelunox::agent::harness {
class DebugHarness;
}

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
// What a provider that stalled did, in the sentence that ends such a turn.
inline constexpr std::string_view kProviderStoppedMidAnswer =
    "the provider stopped sending in the middle of its answer";
inline constexpr std::string_view kProviderWentQuiet = "the provider sent nothing of its answer";
inline constexpr std::string_view kAnsweredContinuation =
    "The user answered your question. Incorporate their response and CONTINUE the task \u2014 do not stop, do not "
    "summarize, and do not give a final answer yet. Keep working until the goal is fully achieved.";
inline constexpr std::string_view kNarratedPlanNudge =
    "CONTROLLER: You narrated a plan but did NOT execute it. Stop describing what you intend to do \u2014 do it NOW by "
    "emitting the actual tool call as a <code> block (e.g. <code>generate_image(prompt=\"\u2026\")</code>), then call "
    "final_answer(...) once the result exists.";
inline constexpr std::string_view kPartialAnswerNudge =
    "CONTROLLER (after step {}): Your last message looked like a partial answer, but the goal is NOT fully met yet. "
    "Do NOT stop here and do NOT ask the user to continue \u2014 keep taking actions until the goal is complete. If "
    "you genuinely believe you are done, call final_answer(...) explicitly.";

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
    // The turn's debug harness (debug mode with a known toolchain).
    std::shared_ptr<harness::DebugHarness> debug;
};

// The signature to keep with a step's stored reasoning: the provider signed
// the reasoning exactly as it arrived, so the signature stays only with that
// text unchanged (not with the part before a final-answer marker, nor a
// trimmed copy).
inline std::string reasoning_signature_for(const StepOutput& out, std::string_view stored_reasoning)
{
    return stored_reasoning == out.reasoning ? out.reasoning_signature : std::string();
}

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
Awaitable<ModelCallOutcome> model_call(AgentRun& run, LoopState& st);

// Intake of a complete output and the branch that handles the step.
Awaitable<Ending> handle_output(AgentRun& run, LoopState& st, const StepOutput& out);

// The native tool-call step, its bookkeeping, and the hand-off to repetition
// control.
Awaitable<Ending> tool_call_step(AgentRun& run, LoopState& st, const StepOutput& out, const std::string& reasoning,
                                 std::vector<Json> parts);

// A step whose text is prose only: the answer, a nudge, or the end of the
// turn with the code parser's error. The signature goes with the reasoning
// into working memory.
Awaitable<Ending> prose_step(AgentRun& run, LoopState& st, std::string prose, const std::string& reasoning,
                             const std::string& reasoning_signature, const std::string& parse_error);

// Whether prose after the agent has acted reads as a finished answer.
bool prose_looks_final(std::string_view prose);

// Calls every step callback with a copy of the newest memory step.
void notify_step_callbacks(AgentRun& run);

}  // namespace pelunox::agent::loop
