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

// The position of the newest user message that is not queued: what the turn
// runner leaves out. Nothing when there is none.
std::optional<size_t> current_task_position(const std::vector<models::Message>& messages);

// The steps of one assistant message (step numbers left 0). Parts whose step
// number is in `dropped` are left out.
MemorySteps memory_steps_from_parts(const std::vector<Json>& parts, const std::string& content,
                                    const std::vector<uint64_t>& dropped);

}  // namespace pelunox::agent::memory_rebuild
