#pragma once
// The working-memory rebuild: a turn's MemorySteps made from the session's
// stored messages, at the start of every turn.
//
//   auto messages = app->sessions().lock()->get_messages(sid);
//   auto steps = agent::memory_rebuild::restore_memory_from_messages(
//       messages, agent::memory_rebuild::current_task_position(messages));
//
// The replay starts from the newest compaction with a non-blank summary (a
// Summary step, then the messages from its "tail_start_id", or after the
// compaction's message). User messages become Task steps (their text exactly
// as stored, images from their "image" parts); queued user messages wait for
// turns of their own and are left out. Assistant messages replay their parts
// grouped by the step number in the part ids: a step with "tool" parts
// becomes a ToolCalls step, one with a "tool_result" a code Action step, one
// with only text a final text Action step; a message none of whose steps
// yields anything gives one text step of its content. The steps a compaction
// summarised ("summarized_steps") are dropped from the message holding that
// compaction only. Action and ToolCalls steps are numbered by their position
// in the result (from 1).
//
// Pure: no lock, no store, no event, never fails.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "agent/agent_memory.hpp"
#include "core/json/json.hpp"
#include "models/message.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent::memory_rebuild {

// Rebuilds the working memory; the message at `leave_out` (the current
// task, which the turn adds itself) is skipped.
MemorySteps restore_memory_from_messages(const std::vector<models::Message>& messages,
                                         std::optional<size_t> leave_out);

// The memory restore_memory_from_messages gives, or, of a history whose
// text is longer than `min_chars` characters, only the steps of its newest
// messages that hold at least that many (whole messages, numbered from 1)
// with `older` saying what was left out and the size of its history text,
// summed from the sizes the list keeps of its messages (message_history_size)
// without building their steps. Nothing is left out when every message
// would be built anyway.
struct RestoredTail {
    MemorySteps steps;
    std::optional<OlderSteps> older;
};
RestoredTail restore_memory_tail(const stores::MessageList& messages, std::optional<size_t> leave_out,
                                 size_t min_chars);

// The size of the history text of the steps one stored message gives as
// the rebuild replays it outside the turn of a compaction (a queued user
// message gives none), and, as its mark, whether it holds a compaction
// part: the measure of a session's messages (MessageList::measured) that
// restore_memory_tail sums.
stores::MessageSize message_history_size(const models::Message& message);

// history_text_chars of the whole memory: the steps restore_memory_tail
// left out, then `steps`.
size_t whole_history_chars(const OlderSteps& older, std::span<const MemoryStep> steps);

// The steps restore_memory_tail left out, built from the messages (the
// summary first, when there is one), numbered from 1: what goes before the
// memory's first `older.built` steps, which are numbered after them. Nothing
// when the messages no longer hold the memory's first message at
// `older.boundary`.
std::optional<MemorySteps> restore_older_steps(const std::vector<models::Message>& messages,
                                               std::optional<size_t> leave_out, const OlderSteps& older);

// Drops a last action step with no output: the reply a stopped turn never
// gave.
void drop_unanswered_last(MemorySteps& steps);

// Puts the older steps (restore_older_steps) before the memory's and
// numbers its first `built` steps after them.
void prepend_older_steps(MemorySteps& steps, MemorySteps older, size_t built);

// Numbers the Action and ToolCalls steps at [from, to) by their place (from 1).
void number_steps(MemorySteps& steps, size_t from, size_t to);

// The position of the newest user message that is not queued: what the turn
// runner leaves out. Nothing when there is none.
std::optional<size_t> current_task_position(const std::vector<models::Message>& messages);

// The steps of one assistant message (step numbers left 0). Parts whose step
// number is in `dropped` are left out.
MemorySteps memory_steps_from_parts(const std::vector<Json>& parts, const std::string& content,
                                    const std::vector<uint64_t>& dropped);

}  // namespace pelunox::agent::memory_rebuild
