#pragma once
// A note of the system in a room's log: role and author "system", always
// silent (a meta object gains "silent": true), so it never wakes the
// members. It is appended and then announced as group.message.new to the
// room's stream and globally; a note that could not be appended is not
// announced.

#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "groups/forward.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups {

// The room's event stream: "group:" and the room id.
std::string group_stream(std::string_view group_id);

// A new message: fresh id, created now.
GroupMessage make_message(std::string group_id, std::string role, std::string author, std::string content,
                          Json meta);

// Publishes group.message.new to the room's stream (relayed globally by the
// bus) and once more on the global channel.
void announce_message(events::EventBus& bus, const GroupMessage& message);

Result<GroupMessage> post_system_note(Locked<GroupStore>& groups, events::EventBus& bus, const std::string& group_id,
                                      const std::string& content, Json meta);

}  // namespace pelunox::groups
