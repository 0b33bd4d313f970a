#pragma once
// The member turns of a room. The posts that start a room turn wait in the
// room's queue (groups/group_store.hpp) by their place in the log, and one
// background runner per room takes them in arrival order. A room turn takes
// the room's turn lock, then every member in turn order (not the author of
// a member's own message, nor a member without an enabled staff record) has
// its desk session compacted when full, runs one staff turn in its desk
// session "group:<room>:<member>" and posts its reply back with role
// "staff". With automatic output on and a channel
// message answered, the last non-empty reply goes out through the room's
// first enabled channel interaction, to the peer of the message answered.
// Then the lock is released and a compaction pass over the members starts.

#include <cstdint>
#include <string>

#include "chat/runtime.hpp"
#include "groups/types/group.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups::run {

// The text a member answers: who it is in the room, its priority, the
// automatic-output paragraph when on, the room's tools, then the message.
std::string turn_text(const std::string& group_title, const std::string& group_id, std::int32_t priority,
                      bool auto_output, const std::string& content);

// Queues the room turn answering the message written at byte `at` of the
// room's log, starting the room's runner when none is running, and returns
// at once.
void queue_member_turns(const chat::ChatRuntime& api, const std::string& group_id, const std::string& message_id,
                        std::uint64_t at);

}  // namespace pelunox::groups::run
