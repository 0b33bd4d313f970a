#pragma once
// The member turns of a room. A room turn is one background task: it takes
// the room's turn lock (first come, first served), then every member in turn
// order (not the author of a member's own message, nor a member without an
// enabled staff record) has its desk session compacted when full, runs one
// staff turn in its desk session "group:<room>:<member>" and posts its
// reply back with role "staff". With automatic output on and a channel
// message answered, the last non-empty reply goes out through the room's
// first enabled channel interaction, to the peer of the message answered.
// Then the lock is released and a compaction pass over the members starts.

#include <string>

#include "chat/runtime.hpp"
#include "groups/types/group.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups::run {

// The text a member answers: who it is in the room, its priority, the
// automatic-output paragraph when on, the room's tools, then the message.
std::string turn_text(const std::string& group_title, const std::string& group_id, std::int32_t priority,
                      bool auto_output, const std::string& content);

// Starts the room turn in the background and returns at once.
void spawn_member_turns(const chat::ChatRuntime& api, Group group, GroupMessage trigger);

}  // namespace pelunox::groups::run
