#pragma once
// The decision trail over the application state: recording one routing
// decision (labelled, kept, announced as "input.message.routed" on the
// global channel), the sender's label, the recent exchanges of one
// conversation and the account owner of a web-app channel.
//
//   input_rules::record_decision(app, message, "dropped", "duplicate platform message id (dedup)", {});
//   Json history = input_rules::peer_history(*app, message.channel_id, message.peer, 8);
//
// The label's lookups (channel store, Secretary) are made before the
// trail's lock is taken, and the announcement goes out from a task of its
// own, so routing never waits for the event bus and the trail's lock is
// never held with another.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forward.hpp"
#include "connectors/identity.hpp"
#include "core/json/json.hpp"
#include "input_rules/secretary_lookup.hpp"

namespace pelunox::input_rules {

// The root's Secretary lookup, among its registered states: the Secretary
// installs its own at start.
SecretaryLookupSlot& secretary_lookup_slot(const app::AppState& app);
// The lookup the root has in place (never null).
std::shared_ptr<const SecretaryLookup> secretary_lookup(const app::AppState& app);

// Appends one entry for the decision about `message` to the state's trail
// and announces it; never fails.
void record_decision(const std::shared_ptr<app::AppState>& app, const connectors::InboundMessage& message,
                     std::string decision, std::string note, std::vector<std::string> targets);

// "" without a sender id; "boss" for the account owner of the web app that
// owns the channel; else the display name, or the sender id without one.
std::string sender_label(const app::AppState& app, const connectors::InboundMessage& message);

// The last `limit` decisions about the conversation, oldest first, each
// {"at", "from", "decision", "text"}.
Json peer_history(const app::AppState& app, std::string_view channel_id, std::string_view peer, std::size_t limit);

// The account owner of the web app that owns the channel (may be empty), or
// none when no app owns it.
std::optional<std::string> manager_uid_for_channel(const app::AppState& app, std::string_view channel_id);

}  // namespace pelunox::input_rules
