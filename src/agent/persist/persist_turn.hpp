#pragma once
// The turn's conversation persistence over the session store: what the run
// loop calls through AgentRun::persist_* and AgentRun::summarize_memory.
//
//   ctx.persistence = agent::make_turn_persistence(services);
//
// - persist_parts: stamps the parts with the agent, merges them into the
//   turn's assistant message (a part already stored with the same "id" and
//   "type" wins), replaces its content, saves the session file, then emits
//   "message.part" (for the shown part types) and "message.updated" (with
//   hold_final_writes, the final answer's write waits for the caller). The
//   same write records the run's usage totals so far as
//   persist_message_usage does, so the usage call that follows the parts
//   of a step costs no second write.
// - persist_message_usage: writes "tokens", "cost", "provider_id",
//   "model_id" and "context_limit" on the assistant message (the totals of
//   the turn so far, priced with the model catalogue), sets the session's
//   "cost" to the sum of its messages' costs (no write when these are
//   stored already) and emits "session.updated".
// - persist_provider_blocks: appends the blocks to the working memory (they
//   go back to the provider in the turn's later requests) and shows one live
//   "web_search" tool part; nothing is stored.
// - summarize_memory: in-run compaction (compact_memory.hpp).
//
// The session store's lock is held only around single store calls, never
// while an event is sent or a model answers. Nothing is reported back to
// the turn; failures to save are logged.

#include <chrono>
#include <memory>

#include "agent/forward.hpp"
#include "agent/run.hpp"
#include "services/forward.hpp"

namespace pelunox::agent {

struct TurnPersistenceOptions {
    // Time limit of the compaction's model call (also ended by the turn's
    // cancel flag).
    std::chrono::milliseconds compaction_timeout{90'000};
    // From the final answer on (AgentRun::finishing), the session's writes
    // are held (SessionStore::hold) for the caller, which releases them
    // when it has closed the turn.
    bool hold_final_writes = false;
};

// One object may serve any number of turns at once: what it keeps per turn
// (the compaction back-off) is keyed by the turn's assistant message.
std::shared_ptr<TurnPersistence> make_turn_persistence(std::shared_ptr<services::TurnServices> app,
                                                       TurnPersistenceOptions options = {});

}  // namespace pelunox::agent
