#pragma once
// Repetition control of a turn: step signatures, the window of recent
// signatures (LoopTracker), and the plain-text renderers of working memory
// (history text, the recent-steps digest for the task controller, and the
// selection of recent steps that compaction keeps verbatim).

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent_memory.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::agent {

// The text without any white space (Unicode's White_Space), cut to its
// first 160 characters (no ellipsis). Letter case is kept.
std::string normalize_sig(std::string_view text);

// The window of recent step signatures of one turn.
struct LoopTracker {
    std::deque<std::string> recent_signatures;  // oldest first
    // The signature the model was last steered away from.
    std::optional<std::string> steered_signature;

    // Appends the signature, keeps the newest `window` entries, forgets the
    // steered signature when it differs, and returns how many kept entries
    // equal the new one (the new one included).
    uint64_t record(const std::string& signature, size_t window);
};

namespace loop_control {

inline constexpr size_t kSignatureWindow = 6;

// The action signature of an action step, or nothing:
//   Action (not final, code not blank): "code:" + norm(code) + "->" + norm(obs cut to 100)
//   ToolCalls (with calls): per (call, observation) pair "name:" + norm(args) + "->" +
//   norm(obs cut to 100), sorted byte-wise, joined with " & ".
std::optional<std::string> step_signature(const MemoryStep& step);

// A copy of the newest Action or ToolCalls step.
std::optional<MemoryStep> last_executed_step(const MemorySteps& steps);

bool is_memory_tool(std::string_view name);

// The readable history: "User: ...", "Assistant: ...", "Action: ...",
// "Result: ...", "Tool <name>: ..." lines joined with "\n".
std::string format_history_text(const MemorySteps& steps);

// utf8_char_count(format_history_text(...)), counted without writing the
// text: of the steps, and of one step alone.
size_t history_text_chars(std::span<const MemoryStep> steps);
size_t history_text_chars(const MemoryStep& step);

// The characters of one step's history lines and how many lines there are:
// the text of a run of steps holds the sum of their characters and one line
// feed fewer than the sum of their lines.
struct HistorySize {
    size_t chars = 0;
    size_t lines = 0;
};
HistorySize history_text_size(const MemoryStep& step);

// The lines of the history text, one kind of step at a time, each given to
// `line(label, name, separator, text, limit)`: the line is label + name +
// separator + the text cut to `limit` characters (kWholeLine: never cut).
// A task; an action step's reply, code and result; one tool call and its
// observation.
inline constexpr size_t kWholeLine = static_cast<size_t>(-1);

template <typename F>
void task_history_lines(std::string_view task, F&& line)
{
    line("User: ", "", "", task, kWholeLine);
}

template <typename F>
void action_history_lines(std::string_view model_output, bool is_final, std::string_view code,
                          std::string_view observation, F&& line)
{
    if (!unicode_blank(model_output))
        line("Assistant: ", "", "", model_output, 1500);
    if (!is_final && !unicode_blank(code))
        line("Action: ", "", "", code, 800);
    if (!unicode_blank(observation))
        line("Result: ", "", "", observation, 1500);
}

template <typename F>
void tool_history_line(std::string_view name, std::string_view observation, F&& line)
{
    line("Tool ", name, ": ", observation, 1200);
}

// The `line` of the visitors above that adds each line to `size`: its
// characters as the written text holds them (a cut text keeps `limit`
// characters and gains the ellipsis).
struct HistoryLineCounter {
    HistorySize& size;
    void operator()(std::string_view label, std::string_view name, std::string_view separator, std::string_view text,
                    size_t limit) const;
};

// One line per action step among the last `n` entries ("step 3 [tool]: ...").
std::string recent_steps_summary(const MemorySteps& steps, size_t n);

// Copies of the newest steps whose history text fits `budget` characters, in
// list order; the newest step always enters.
MemorySteps keep_recent_steps(std::span<const MemoryStep> steps, uint64_t budget);

}  // namespace loop_control

}  // namespace pelunox::agent
