#pragma once
// Room interactions: the follow-up actions a room keeps in its record
// (answer on a channel, put a task card on the board, book an event, file a
// document, run a published workflow), carried out by fixed rules. A run
// builds its template variables (the interaction's config, then the room's
// newest inbound channel message, then `extra`, then the room's title and
// the time), performs the action, leaves an outcome note in the room and
// answers the outcome object ({"ok", "kind", ...}). Failures before the
// action are errors; a failed action is an outcome with "ok": false.

#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups::run {

Awaitable<Result<Json>> run_interaction(chat::ChatRuntime api, std::string group_id, std::string interaction_id,
                                        Json extra, bool after_turn);

// The variables of the room's newest inbound message (role "channel" with a
// peer or a channel), or nothing.
std::optional<Json> latest_inbound_context(const GroupHandle& app, const std::string& group_id);

// The variables of one message as an inbound message ("peer", "peer_title",
// "from_channel", "message_id", ...); nothing when it has neither a peer
// nor a channel.
std::optional<Json> inbound_context_of(const GroupMessage& message);

// The failure of a channel interaction in a process without a connector
// manager.
inline constexpr std::string_view kNoChannelDelivery = "channel delivery is not available yet";

}  // namespace pelunox::groups::run
