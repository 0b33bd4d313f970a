#pragma once
// The turn's side of in-run compaction (compact_memory.hpp chooses the steps
// and rewrites the memory): the model call, the stored "compaction" part and
// its events.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/forward.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "services/forward.hpp"

namespace pelunox::agent {
class AgentRun;
}

namespace pelunox::agent::compaction {

enum class Outcome {
    // The memory was rewritten and the part stored.
    compacted,
    // Nothing to summarise; no model call was made.
    nothing_to_do,
    // The model call failed, timed out, was cancelled or answered blank, or
    // the memory changed meanwhile: the memory is as it was.
    failed,
};

// Chooses the steps under the memory lock, asks the turn's model for the
// summary with the lock released (limited to `limit` and ended by the
// turn's cancel flag), applies it, stores the part and sets the turn's
// last_input_tokens to 0.
Awaitable<Outcome> summarize(AgentRun& run, services::TurnServices& app, std::chrono::milliseconds limit);

// Appends the "compaction" part (stamped with the turn's agent) to the
// turn's assistant message when the store holds it, then emits
// "message.part" and "session.compacted" {"id", "message_id", "auto"}.
// Returns the part.
Json persist_compaction_part(const AgentRun& run, services::TurnServices& app, const std::string& summary,
                             const std::optional<std::string>& tail_start_id,
                             const std::vector<uint64_t>& summarized_steps, bool auto_flag);

}  // namespace pelunox::agent::compaction
