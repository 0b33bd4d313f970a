#pragma once
// Keeping the members' desk sessions within what their models can read: a
// desk session whose transcript (characters of every message's content and
// of each part's compact JSON) reaches the member's budget
// (min(context window x 0.7 x 4, 160000) characters) is summarised by the
// session compaction, a silent note is posted into the room and
// group.compacted is announced. Before a member's turn (inside the room
// turn, which holds the turn lock) and in a pass over all members after the
// room turn (taking the turn lock for each compaction).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "models/message.hpp"
#include "staff/staff.hpp"

namespace pelunox::groups::run {

// Characters of every message's content and parts' compact JSON, from the
// tail of the latest compaction on.
std::uint64_t session_transcript_chars(const std::vector<models::Message>& messages);
std::uint64_t member_compact_budget_chars(std::string_view model_id);
// The budget of a context window in tokens (0: the cap).
std::uint64_t compact_budget_for_window(std::uint64_t window);

// The session the desk key "group:<room>:<member>" names, if the member has
// ever spoken in the room.
std::optional<std::string> desk_session_id(const GroupHandle& app, const std::string& key);

Awaitable<void> compact_member_if_full(chat::ChatRuntime api, std::string group_id, std::string member,
                                       staff::Staff staff);

// Starts the pass in the background and returns at once.
void maybe_compact_member_sessions(const chat::ChatRuntime& api, std::string group_id,
                                   std::vector<std::string> members);

}  // namespace pelunox::groups::run
