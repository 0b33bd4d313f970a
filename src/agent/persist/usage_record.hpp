#pragma once
// Recording a turn's token usage and price on its assistant message and the
// session's total cost.

#include <string>

#include "agent/forward.hpp"
#include "models/usage.hpp"
#include "services/forward.hpp"
#include "stores/session_patch.hpp"

namespace pelunox::agent {

// The message members that record the usage: "tokens", "cost" (the usage
// priced with the model catalogue's row for `model_id`), "provider_id",
// "model_id" and "context_limit".
stores::SessionPatch usage_patch(const std::string& provider_id, const std::string& model_id,
                                 const models::LlmUsage& usage);

// Writes the usage_patch on the message, sets the session's "cost" to the
// sum of its messages' costs (one write of the session file, none when the
// stored values are already these), and emits "session.updated" with the
// session record (nothing when the session is gone). Every call replaces
// the five values.
void record_message_usage(services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                          const std::string& provider_id, const std::string& model_id, const models::LlmUsage& usage);

}  // namespace pelunox::agent
