#pragma once
// The input-entry endpoints: every entry that can start work, over all
// channels, and the recent routing decisions that concern one entry. Both
// read no company: they cover every channel.
//
//   GET /api/input-entries             -> {"inputs": [InputEntry...]}
//   GET /api/input-entries/{id}/trail  -> {"events": [TrailEntry...]}
// An entry id holds "/" before its conversation part; it travels as %2F.

#include <optional>
#include <string>
#include <utility>

#include "api/http.hpp"
#include "api/state.hpp"
#include "input_rules/decision_trail.hpp"

namespace pelunox::api::input_entries_routes {

// What the trail of one entry shows of a decision. `refinement` is the
// entry's ("chat" | "group", value) conversation; `manager_uid` the account
// owner of the channel's web app (empty when none). The manager's own
// conversation ("…/manager.chat") shows only the manager's traffic; the
// channel's own entry shows the direct traffic of everybody else; a group
// decision shows only under its group's entry.
bool trail_event_visible(bool manager_chat, const std::optional<std::pair<std::string, std::string>>& refinement,
                         const std::string& manager_uid, const input_rules::TrailEntry& decision);

Response list_input_entries(const ApiState& state, Request& req);
Response input_entry_trail(const ApiState& state, Request& req);

}  // namespace pelunox::api::input_entries_routes
