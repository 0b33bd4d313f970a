#pragma once
// The "Groups on duty" block of the Secretary's inbound-message tasks: which
// team rooms are enabled, what each is for and what it is busy with, or,
// with none, the order to stay silent. A task text that begins with "New
// inbound message" gets the block rebuilt from the current rooms before it
// runs as a Secretary turn.
//
//   text = on_duty::refresh_groups_on_duty(app.groups(), text);

#include <string>
#include <string_view>

#include "core/locked.hpp"
#include "groups/forward.hpp"

namespace pelunox::on_duty {

inline constexpr std::string_view kInboundTaskPrefix = "New inbound message";

// Trimmed; more than 80 characters become the first 77 and "...".
std::string truncate_task(std::string_view title);

// The block, ending with a line break; the rooms of every company.
std::string groups_on_duty(Locked<groups::GroupStore>& store);

// An inbound-message task with its block replaced by a fresh one (cut at the
// last block the system appended, so a sender's own text that quotes the
// marker stays whole); any other text unchanged.
std::string refresh_groups_on_duty(Locked<groups::GroupStore>& store, std::string_view text);

}  // namespace pelunox::on_duty
