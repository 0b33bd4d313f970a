#pragma once
// In-run compaction of a turn's working memory: when the turn's context use
// reaches 70 % of the model's window (the trigger lives in step generation),
// the older steps are replaced by one Summary step that the turn's own model
// writes, and the summary is stored as a "compaction" part of the turn's
// assistant message ("message.part", then "session.compacted").
//
// Two modes, chosen on the newest Task step t:
//   in-turn (t == 0, or the steps before t hold fewer than 2,000
//   characters): the newest steps of the turn within 32,000 characters stay;
//   the steps from the start to the cut are summarised and the memory
//   becomes [summary, task t (text only), kept steps...].
//   between-turns: everything before t is summarised; the memory becomes
//   [summary, t, steps after t...].
// Sizes are characters of the steps' history text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_memory.hpp"

namespace pelunox::agent::compaction {

inline constexpr size_t kInTurnEarlierLimit = 2'000;
inline constexpr size_t kKeepBudget = 32'000;
inline constexpr size_t kPrefixLimit = 200'000;
inline constexpr uint64_t kSendBudget = 24'000;

// Whether a turn whose context use is `tokens` compacts before its next
// request, on a model whose context window is `window` tokens: from 70 % of
// the window on (compared as floating-point numbers), never when the window
// is 0. The window is the catalogue's row, or its default row for a model
// the catalogue does not list, so every model compacts.
bool due(uint64_t tokens, uint64_t window);

struct Plan {
    // Index of the newest Task step.
    size_t task_index = 0;
    bool in_turn = false;
    // First step that stays unchanged (in-turn); task_index for between-turns.
    size_t cut = 0;
    // The steps to summarise: [0, cut) in-turn, [0, task_index) between-turns.
    size_t prefix_end = 0;
    // The text of the newest Summary step inside the prefix.
    std::optional<std::string> previous_summary;
    // Copies of the prefix steps the model is shown (the newest 24,000
    // characters when the prefix renders to more than 200,000).
    MemorySteps sent;
};

// What to summarise, or nothing when there is nothing to do.
std::optional<Plan> plan(const MemorySteps& steps);

struct Applied {
    // The step numbers the summary replaces within the turn (in-turn only,
    // non-zero ones, memory order).
    std::vector<uint64_t> summarized_steps;
};

// Rewrites the memory with the summary, unless it changed so that the plan
// no longer fits (step task_index is no longer a Task, or, in-turn, fewer
// than `cut` steps are left): then nothing, and the summary is dropped.
std::optional<Applied> apply(MemorySteps& steps, const Plan& plan, const std::string& summary);

}  // namespace pelunox::agent::compaction
