#pragma once
// Patches of sessions and messages: ordered (member name, JSON value) pairs.
// A name given twice takes its last value; names not listed are ignored; a
// value of the wrong JSON type leaves its field unchanged (except "queued",
// which any non-boolean value sets to false).

#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "models/message.hpp"
#include "models/session.hpp"

namespace pelunox::stores {

using SessionPatch = std::vector<std::pair<std::string, Json>>;

// title, state, agent, channel, peer, peer_title, kind, directory,
// workspace_id (strings); cost (any number); message_count (non-negative
// integer). id and the time stamps cannot be patched.
void apply_session_patch(models::Session& session, const SessionPatch& patch);

// content, mode, agent, provider_id, model_id, completed_at, origin_channel,
// origin_peer, origin_peer_title (strings); parts (array); tokens (object
// readable as MessageTokens); cost (any number); context_limit (non-negative
// integer); queued (boolean, anything else false).
void apply_message_patch(models::Message& message, const SessionPatch& patch);

}  // namespace pelunox::stores
