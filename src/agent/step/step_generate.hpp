#pragma once
// The model call of one step: AgentRun::generate_step (declared in run.hpp,
// defined in step_generate.cpp, step_stream.cpp and step_retry.cpp).
//
//   1. compacts the working memory first when the conversation nears 70 % of
//      the model's context window,
//   2. assembles the request: messages (step_messages.hpp), the maximum-steps
//      or wrap-up directive, the turn's frozen tool list (step_tools.hpp),
//      the stop sequences "Observation:", "Calling tools:", "</code>", the
//      reasoning effort and thinking settings,
//   3. records the request statistics for the cache telemetry,
//   4. opens the stream, falling back (effort, thinking) or waiting and
//      resending (with a live "retry" part) when the provider refuses,
//   5. consumes the stream, sending live "message.part" events (text_delta
//      "text-<step>", reasoning_delta "reasoning-<step>", tool_delta, running
//      tool previews),
//   6. returns the StepOutput, or a RunError ("Agent interrupted." when the
//      turn's interrupt flag fires; the provider's failure otherwise, with a
//      code only when the run loop should retry it).
//
// Timers (5 s stream waits, 180/300 s idle, 900/1200 s deadline, retry
// delays, 250 ms interrupt polls) run on the turn's clock (ctx.clock).
// The pieces below are exposed for tests and for the run loop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_config.hpp"
#include "agent/agent_memory.hpp"
#include "agent/step/step_output.hpp"
#include "core/json/json.hpp"

namespace pelunox::agent {

// The two directives; at most one closes a request (the maximum-steps one
// wins). OpenAI-compatible and Ollama requests carry it as a trailing
// "assistant" message; Anthropic requests as a "user" message, since a
// trailing assistant message is a prefill there (refused with thinking).
extern const std::string_view kMaxStepsDirective;
extern const std::string_view kWrapUpDirective;

// The request stop sequences, in this order.
std::vector<std::string> stop_sequences();

// Stream time limits.
inline constexpr std::chrono::seconds kStreamWait{5};
inline constexpr std::chrono::seconds kIdleLimit{180};
inline constexpr std::chrono::seconds kIdleLimitReasoning{300};
inline constexpr std::chrono::seconds kStepDeadline{900};
inline constexpr std::chrono::seconds kStepDeadlineReasoning{1200};
// The silence given up on once the step's retry window has ended: a
// provider still sending then goes on as long as it sends, with the pauses
// of a healthy stream. Within a window the stream looks for bytes that made
// no event this often.
inline constexpr std::chrono::milliseconds kLateSilence{2000};
inline constexpr std::chrono::milliseconds kWindowedStreamWait{250};
// Longest a piece of prose that may still become a marker waits unshown
// (StepStreamParser::flush_held).
inline constexpr std::chrono::milliseconds kHeldTextLimit{50};
// Interrupt poll of a retry wait, and the shortest retry delay.
inline constexpr std::chrono::milliseconds kRetryPoll{250};
inline constexpr uint64_t kMinRetryDelayMs = 1000;
// A provider that began an answer this recently (to any turn) is up: a
// connection of it that failed is a blip (refusal_retry_delay_ms).
inline constexpr std::chrono::milliseconds kAnsweringLately{2000};
// A provider that has held another request this long without cutting it
// took that connection: it is up too. A refused or reset connection fails
// within moments.
inline constexpr std::chrono::milliseconds kAwaitedLongEnough{100};
// How often the wait of a failed connection looks whether the provider has
// shown it is up meanwhile (wait_may_end_as_blip).
inline constexpr std::chrono::milliseconds kBlipWatch{20};

// Whether the model id names a reasoning model: lower-cased, it contains
// "reasoner", "deepseek-v4", "thinking", "o1" or "gemini-2.5", or begins with "o3".
bool is_reasoning_model(std::string_view model);

// The effort candidates of a step on an OpenAI-protocol provider with
// thinking on: "high", "xhigh", "medium", "low", the chosen effort (the
// configured one mapped onto the supported list, else the remembered one)
// moved to the front, then filtered by the supported list when one is known.
std::vector<std::string> effort_candidates(const std::optional<std::string>& configured,
                                           const std::optional<std::string>& remembered,
                                           const std::optional<std::vector<std::string>>& supported);

// The "retry" live part (before the agent stamp).
Json retry_part(uint64_t attempt, std::string_view detail, std::string_view code, bool gateway, uint64_t next_ms);

// Live part builders of the stream consumption.
Json text_delta_part(std::string_view id, std::string_view text);
Json reasoning_delta_part(std::string_view id, std::string_view text);
// "running-" + tool with "_" as "-" + "-" + path (or "pending").
std::string running_part_id(std::string_view tool, std::string_view path);

}  // namespace pelunox::agent
