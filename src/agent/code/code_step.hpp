#pragma once
// The code-action step of the run loop: live "running" parts for the shell
// command and the files the code names, the run of the code in the turn's
// interpreter, its observation, the step's record and stored parts, and the
// end of the step (final answer, last step, or hand-off to repetition
// control), with the debug-mode verification of answers that end the turn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/loop_state.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "executor/forward.hpp"

namespace pelunox::agent::parts {

// The live parts of a code text, in this order: the first run_bash command
// ("running-run-bash"), then the first path of write_file, edit_file,
// append_to_file and fs(operation='append', path=...) calls written as
// string literals ("running-<tool with - for _>-<path>"). Not stamped.
std::vector<Json> running_parts_for_code(std::string_view code);

// Stamps and emits the running parts as "message.part" events.
void emit_running_for_code(services::TurnServices& app, std::string_view session_id, std::string_view message_id,
                           std::string_view agent_name, std::string_view code);

// The stored parts of a code-action step, each stamped with the agent:
// narration ("text-<n>", not for a final step), the reasoning before any
// final-answer marker ("reasoning-<n>"), then for a final step the trimmed
// answer ("text-<n>"), else the drained file diffs ("diff-<n>", "diff-<n>-<i>")
// and {"type": "tool_result", "id": "tool-<n>", "title", "code", "output"}
// when the code is not blank; each tagged with tag_part (the turn's plugins
// from `services`).
std::vector<Json> step_to_parts(std::string_view code, std::string_view observation, bool is_final, uint64_t step,
                                const std::optional<std::string>& reasoning,
                                const std::optional<std::string>& narration, const std::optional<std::string>& answer,
                                DiffBox* diffs, std::string_view agent_name, const services::TurnServices* services);

}  // namespace pelunox::agent::parts

namespace pelunox::agent::loop {

// Where the code of a code-action step came from.
struct CodeSource {
    std::string code;
    // Converted from a tool call the model wrote as a JSON object, which
    // stands at these byte offsets of the step text.
    bool from_json = false;
    std::optional<std::pair<size_t, size_t>> span;
};

// What a finished code action means for the step.
struct CodeObservation {
    std::string observation;
    std::string display;
    bool is_final = false;
    // The step's message content; the turn's answer when is_final.
    std::string answer;
    // final_answer's status keyword, when given.
    std::optional<std::string> status;
};

// The observation, display text, final flag and answer of an execution
// outcome; `step_text` is the model's text (the answer falls back to its
// prose when final_answer was given a blank value).
CodeObservation observe_code(const Result<executor::CodeOutput>& outcome,
                             std::string_view step_text);

// The whole code-action step.
Awaitable<Ending> code_action_step(AgentRun& run, LoopState& st, const StepOutput& out, const std::string& reasoning,
                                   CodeSource source);

// Ends the turn with `answer` unless the debug harness sends the agent back:
// Ending with the answer (or the harness's accepted text), or nothing when
// the step ends and the loop goes on. Parts and usage were stored already.
Awaitable<Ending> verify_and_end(AgentRun& run, LoopState& st, std::string answer);

// Text part {"type": "text", "id": <id>, "text"} with an explicit id.
Json text_part_with_id(std::string id, std::string_view text);

}  // namespace pelunox::agent::loop
